# Profile-guided optimization of the template library. Rendering is an interpreter's work, where
# the compiler's guesses about which branches are taken and which calls are hot matter most; with
# a profile of real rendering it lays the code out better (5-20% faster rendering here).
#
# With KORVEL_PGO on, the build first builds a copy of this project instrumented for profiling
# (in <build>/profile-training), runs korvel_train on tools/training (formula templates of its
# own, not the benchmark's), then compiles the template library with that profile. GCC builds use
# it; Clang builds only with KORVEL_PGO_CLANG on as well, since the Clang steps (llvm-profdata
# matching the compiler) have not been run on the project's own machines yet. Elsewhere, or
# without llvm-profdata for Clang, the option has no effect.
#
#   korvel_profile_guided(<library target>...)
option(KORVEL_PGO "Optimize the template library with a profile of rendering (adds a training build)" OFF)
option(KORVEL_PGO_CLANG "With KORVEL_PGO, use the profile with Clang compilers too" OFF)
# Set inside the training build only: "generate" instruments the library; the folder gets the data.
set(KORVEL_PGO_GENERATE "" CACHE PATH "internal: where the instrumented training build writes its profile")
mark_as_advanced(KORVEL_PGO_GENERATE)

function(korvel_profile_guided)
  set(libraries ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang|AppleClang)$")
    if(KORVEL_PGO)
      message(STATUS "korvel: profile-guided optimization needs GCC or Clang; building without it")
    endif()
    return()
  endif()

  if(KORVEL_PGO_GENERATE)
    # The instrumented training build. GCC names each counts file after its object's path under
    # this project's build folder, so that the optimized build finds it from another folder.
    foreach(library IN LISTS libraries)
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${library} PRIVATE -fprofile-generate=${KORVEL_PGO_GENERATE}
          -fprofile-prefix-path=${PROJECT_BINARY_DIR} -fprofile-update=single)
        target_link_options(${library} INTERFACE -fprofile-generate)
      else()
        target_compile_options(${library} PRIVATE -fprofile-instr-generate)
        target_link_options(${library} INTERFACE -fprofile-instr-generate)
      endif()
    endforeach()
    return()
  endif()
  if(NOT KORVEL_PGO)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT KORVEL_PGO_CLANG)
    message(STATUS "korvel: profile-guided optimization with Clang needs KORVEL_PGO_CLANG=ON; building without it")
    return()
  endif()
  list(LENGTH CMAKE_OSX_ARCHITECTURES architectures)
  if(CMAKE_CROSSCOMPILING OR CMAKE_CONFIGURATION_TYPES OR architectures GREATER 1)
    # The training run must execute the code being tuned, in the one configuration built.
    message(STATUS "korvel: profile-guided optimization needs a single-configuration, single-architecture native build; building without it")
    return()
  endif()

  set(profile_dir ${CMAKE_BINARY_DIR}/profile-data)
  set(training_dir ${CMAKE_BINARY_DIR}/profile-training)
  set(trainer ${training_dir}/tools/korvel_train${CMAKE_EXECUTABLE_SUFFIX})
  set(stamp ${profile_dir}/trained.stamp)
  set(profdata "")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Clang writes raw counts that llvm-profdata merges; the tool must match the compiler.
    string(REGEX MATCH "^[0-9]+" clang_major "${CMAKE_CXX_COMPILER_VERSION}")
    if(APPLE)
      execute_process(COMMAND xcrun --find llvm-profdata OUTPUT_VARIABLE KORVEL_LLVM_PROFDATA
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT KORVEL_LLVM_PROFDATA)
      get_filename_component(compiler_dir "${CMAKE_CXX_COMPILER}" DIRECTORY)
      find_program(KORVEL_LLVM_PROFDATA NAMES llvm-profdata-${clang_major} llvm-profdata
        HINTS ${compiler_dir})
    endif()
    if(NOT KORVEL_LLVM_PROFDATA)
      message(STATUS "korvel: llvm-profdata not found; building without profile-guided optimization")
      return()
    endif()
    set(profdata ${profile_dir}/korvel.profdata)
  endif()

  include(ExternalProject)
  ExternalProject_Add(korvel_profile_training
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${training_dir}
    CMAKE_ARGS
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
      -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
      -DCMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}
      # The same flags as this build (a standard library chosen with -stdlib, say), so that the
      # profile describes the code that will use it.
      -DCMAKE_C_FLAGS=${CMAKE_C_FLAGS}
      -DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}
      -DCMAKE_EXE_LINKER_FLAGS=${CMAKE_EXE_LINKER_FLAGS}
      -DCMAKE_OSX_ARCHITECTURES=${CMAKE_OSX_ARCHITECTURES}
      -DCMAKE_OSX_DEPLOYMENT_TARGET=${CMAKE_OSX_DEPLOYMENT_TARGET}
      -DCMAKE_OSX_SYSROOT=${CMAKE_OSX_SYSROOT}
      -DKORVEL_BUILD_PYTHON=OFF
      -DKORVEL_BUILD_TESTS=OFF
      -DKORVEL_BUILD_TOOLS=ON
      -DKORVEL_PGO=OFF
      -DKORVEL_PGO_GENERATE=${profile_dir}
    BUILD_COMMAND ${CMAKE_COMMAND} --build ${training_dir} --target korvel_train
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${trainer}
    INSTALL_COMMAND "")

  # Training reruns only when the trainer (and so the library) changed.
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DPROFILE_DIR=${profile_dir} -DTRAINER=${trainer}
      -DTRAINING_SET=${PROJECT_SOURCE_DIR}/tools/training
      -DLLVM_PROFDATA=${KORVEL_LLVM_PROFDATA} -DPROFDATA=${profdata} -DSTAMP=${stamp}
      -P ${PROJECT_SOURCE_DIR}/cmake/KorvelProfileTrain.cmake
    DEPENDS ${trainer} korvel_profile_training ${PROJECT_SOURCE_DIR}/cmake/KorvelProfileTrain.cmake
    COMMENT "Training the template library's profile"
    VERBATIM)
  add_custom_target(korvel_profile DEPENDS ${stamp})

  foreach(library IN LISTS libraries)
    add_dependencies(${library} korvel_profile)
    get_target_property(sources ${library} SOURCES)
    set_property(SOURCE ${sources} APPEND PROPERTY OBJECT_DEPENDS ${stamp})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # Partial training: code the training set never ran keeps its normal optimization.
      # Correction: counts of a function inlined everywhere in the training build are inferred
      # instead of reported as missing.
      target_compile_options(${library} PRIVATE -fprofile-use=${profile_dir}
        -fprofile-prefix-path=${PROJECT_BINARY_DIR} -fprofile-partial-training
        -fprofile-correction -Wno-missing-profile)
    else()
      target_compile_options(${library} PRIVATE -fprofile-instr-use=${profdata}
        -Wno-profile-instr-unprofiled -Wno-profile-instr-out-of-date)
    endif()
  endforeach()
  message(STATUS "korvel: the template library is built with a profile of tools/training")
endfunction()
