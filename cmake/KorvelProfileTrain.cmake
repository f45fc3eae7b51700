# Run with cmake -P by KorvelProfile.cmake: runs the instrumented trainer on the training set and
# leaves a fresh profile in PROFILE_DIR (GCC's counts files, or PROFDATA merged for Clang), then
# touches STAMP. Earlier counts are removed first: counts add up across runs, and counts of an
# older build of a changed source would not match it.
file(MAKE_DIRECTORY ${PROFILE_DIR})
file(GLOB stale ${PROFILE_DIR}/*.gcda ${PROFILE_DIR}/*.profraw)
if(stale)
  file(REMOVE ${stale})
endif()
set(ENV{LLVM_PROFILE_FILE} ${PROFILE_DIR}/train-%p.profraw)
execute_process(COMMAND ${TRAINER} ${TRAINING_SET} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "korvel: the profile training run failed (${result})")
endif()
if(PROFDATA)
  file(GLOB raw ${PROFILE_DIR}/*.profraw)
  execute_process(COMMAND ${LLVM_PROFDATA} merge -output=${PROFDATA} ${raw} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "korvel: llvm-profdata could not merge the training profile (${result})")
  endif()
  file(REMOVE ${raw})
endif()
file(TOUCH ${STAMP})
