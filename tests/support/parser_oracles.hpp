// Real parsers of the languages the escapes write for (TOML by toml++, YAML by libyaml, XML by
// expat), reading back a small document: the oracles of the escape property tests and of the
// escape fuzz target. Each answers nullopt where its parser refuses the document.
#pragma once

#include <expat.h>
#include <toml++/toml.h>
#include <yaml.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::oracle {

// The string under the key "k" of a TOML document.
inline std::optional<std::string> toml_read_string(const std::string& doc) {
  try {
    const toml::table table = toml::parse(doc);
    if (const auto v = table["k"].value<std::string>()) return *v;
  } catch (const toml::parse_error&) {
  }
  return std::nullopt;
}

// The value of a YAML document holding one key and its scalar value; with `key`, the key must be
// that one.
inline std::optional<std::string> yaml_read_value(const std::string& doc,
                                                  std::optional<std::string_view> key = {}) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser)) return std::nullopt;
  const std::unique_ptr<yaml_parser_t, void (*)(yaml_parser_t*)> guard(&parser, yaml_parser_delete);
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(doc.data()),
                               doc.size());
  std::vector<std::string> scalars;
  for (;;) {
    yaml_event_t event;
    if (!yaml_parser_parse(&parser, &event)) return std::nullopt;
    const std::unique_ptr<yaml_event_t, void (*)(yaml_event_t*)> event_guard(&event,
                                                                             yaml_event_delete);
    if (event.type == YAML_SCALAR_EVENT) {
      scalars.emplace_back(reinterpret_cast<const char*>(event.data.scalar.value),
                           event.data.scalar.length);
    }
    if (event.type == YAML_STREAM_END_EVENT) break;
  }
  if (scalars.size() != 2 || (key && scalars[0] != *key)) return std::nullopt;
  return scalars[1];
}

// An XML document's character data and its attribute values, each joined in document order.
struct XmlRead {
  std::string text;
  std::string attribute;
};

inline std::optional<XmlRead> xml_read(const std::string& doc) {
  const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate("UTF-8"),
                                                                       XML_ParserFree);
  if (!parser) return std::nullopt;
  XmlRead read;
  XML_SetUserData(parser.get(), &read);
  XML_SetCharacterDataHandler(parser.get(), [](void* user, const XML_Char* s, int len) {
    static_cast<XmlRead*>(user)->text.append(s, static_cast<std::size_t>(len));
  });
  XML_SetStartElementHandler(parser.get(), [](void* user, const XML_Char*, const XML_Char** attrs) {
    for (std::size_t i = 0; attrs[i] != nullptr; i += 2) {
      static_cast<XmlRead*>(user)->attribute += attrs[i + 1];
    }
  });
  if (XML_Parse(parser.get(), doc.data(), static_cast<int>(doc.size()), 1) != XML_STATUS_OK) {
    return std::nullopt;
  }
  return read;
}

}  // namespace korvel::oracle
