// Message fields as the test router reads and writes them: a format text of
// the ServiceRouter group cut into its fields, the values of one message,
// reading them from a received binary body through the peer's tag map,
// writing them tagged with the router's own positions, and the text form
// the router's record file shows them in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class STPMessage;
class STPReceivedMessage;

namespace testrouter {

enum class FieldKind { U4, U1, U8, Str, FileName, Strings, Ints, Plugins };

struct FieldSpec {
  std::string name;
  FieldKind kind = FieldKind::U4;
};

// The request fields of a format text (before " | ") and its reply fields.
struct FormatShape {
  std::vector<FieldSpec> request;
  std::vector<FieldSpec> reply;
};
FormatShape parseFormat(const char *fmt);

// One connected plugin of a GetConnectedPluginInfo reply.
struct PluginInfo {
  bool persistent = false;
  std::optional<std::string> exec;
  int32_t pid = -1;
  int32_t pluginId = -1;
  bool onSameHost = false;
};

// One field's value. Strings keep null apart from empty.
struct FieldValue {
  FieldKind kind = FieldKind::U4;
  int64_t number = 0;
  std::optional<std::string> text;
  std::vector<std::optional<std::string>> strings;
  std::vector<int32_t> ints;
  std::vector<PluginInfo> plugins;
};

// A message's values by field name, in format order.
struct Fields {
  std::vector<FieldSpec> specs;
  std::vector<FieldValue> values;

  const FieldValue *find(const std::string &name) const;
  // The number of the field, or fallback when it is absent.
  int64_t number(const std::string &name, int64_t fallback = 0) const;
  // The text of the field; null for a null string or an absent field.
  const std::optional<std::string> &text(const std::string &name) const;
  std::vector<std::optional<std::string>> strings(const std::string &name) const;
};

// Reads every field of specs from the received body; tagMap maps the
// router's positions to the peer's (as negotiation filled it). A list reads
// at most as many elements as its field's bytes can hold.
Fields readFields(STPReceivedMessage &message, const std::vector<FieldSpec> &specs, const int32_t *tagMap);

// Writes the values in order, each tagged with the router's position of its
// name; a value whose name the router does not know is written untagged
// (-1), which no reader finds.
void writeFields(STPMessage &message, const std::vector<FieldSpec> &specs, const std::vector<FieldValue> &values);

// The record form: "name:value" items separated by ", ". Numbers as "0x"
// and lower-case hex digits; strings between double quotes, a null string
// as (null); lists as {count:0x2 data:"a", (null), } and
// {count:0x2 data:0x5, 0x6, }; plugins as {_persistent:0x1 _exec:"x"
// _pid:0x5 _pluginID:0x3 _onSameHostAsCaller:0x0}.
std::string formatFields(const std::vector<FieldSpec> &specs, const std::vector<FieldValue> &values);

// Hex form used above: "0x" and lower-case digits without leading zeros.
std::string hex(uint64_t value);

}  // namespace testrouter
