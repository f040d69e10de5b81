// ServiceRouter records: the string list, the binary form of the integer
// list, and the connected-plugin descriptions, with their log forms and their
// tagged binary forms inside an open struct field.
//
// Log forms (appended to an open record; the caller writes "name:" first):
//   StringArray              {count:0x2 data:"a", "", }
//   ConnectedPluginInfo      {_persistent:0x1 _exec:"x" _pid:0x5 _pluginID:0x3 _onSameHostAsCaller:0x0}
//   ConnectedPluginInfoList  {count:0x1 data:{...}, }
//
// The writers tag each member with its position in the ServiceRouter
// field-name table; the readers look each member up under the peer's
// position, taken from the binding's tag map. A decoded list holds exactly
// the elements the body held: its count is the number of elements decoded,
// never more than the length word and never more than the field's bytes
// can hold, whatever the two count words said.
#pragma once

#include <cstdint>

#include "shared/stp_transport/stp_array_record.h"

class STPLog;
class STPMessage;
class STPReceivedMessage;

// Positions in the ServiceRouter field-name table of the record members.
enum ServiceRouterRecordTag : int32_t {
  SR_TAG_EXEC = 0,
  SR_TAG_ON_SAME_HOST_AS_CALLER = 1,
  SR_TAG_PERSISTENT = 2,
  SR_TAG_PID = 3,
  SR_TAG_PLUGIN_ID = 4,
  SR_TAG_COUNT = 11,
  SR_TAG_DATA = 12,
};

// A list of strings; an element may be null.
struct StringArray {
  int32_t count;
  char **data;  // count elements, null when empty

  // count 0, data null; does not free.
  void init();
  // Frees each element and the pointer array; count and data stay as they
  // are.
  void free();
  void log(STPLog &log) const;
  void encode(STPMessage &message) const;
  // Fills the record (not freeing what it held) from the open struct window.
  void decode(STPReceivedMessage &message, const int32_t *tagMap);
};

// The binary form of the integer list inside an open struct field.
void int32ArrayEncode(STPMessage &message, const Int32Array &array);
void int32ArrayDecode(STPReceivedMessage &message, const int32_t *tagMap, Int32Array *array);

// One plugin connected to the router.
class ConnectedPluginInfo {
 public:
  ConnectedPluginInfo() = default;
  virtual ~ConnectedPluginInfo();
  ConnectedPluginInfo(const ConnectedPluginInfo &) = delete;
  ConnectedPluginInfo &operator=(const ConnectedPluginInfo &) = delete;

  void log(STPLog &log) const;

  bool _persistent = false;
  char *_exec = nullptr;  // owned (gen_free)
  int32_t _pid = -1;
  int32_t _pluginID = -1;
  bool _onSameHostAsCaller = false;
};

// The reply list of GetConnectedPluginInfo.
class ConnectedPluginInfoList {
 public:
  ConnectedPluginInfoList() = default;
  virtual ~ConnectedPluginInfoList();
  ConnectedPluginInfoList(const ConnectedPluginInfoList &) = delete;
  ConnectedPluginInfoList &operator=(const ConnectedPluginInfoList &) = delete;

  void log(STPLog &log) const;
  void encode(STPMessage &message) const;
  // Fills the list (not releasing what it held) from the open struct window.
  void decode(STPReceivedMessage &message, const int32_t *tagMap);

  int32_t count = 0;
  ConnectedPluginInfo *data = nullptr;  // count elements (new[]), or null
};
