// ServiceRouter records: release, log forms, binary forms.
#include "services/servicerouter_proxy/servicerouter_records.h"

#include "shared/indgen.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"

namespace {

// The smallest field a body can hold: a tag word and a length word (a
// string, a struct). A length word claims no more elements than that.
constexpr int32_t kMinFramedField = 8;

// Translates a local tag into the peer's number for the same field, or -1 without a map. The index
// is not checked, so a map needs entries up to SR_TAG_DATA, that is at least 13.
int32_t peerTag(const int32_t *tagMap, int32_t local) { return tagMap ? tagMap[local] : -1; }

// The elements a list really holds: none without storage or with a count
// below 1.
template <typename List>
int32_t elementsHeld(const List &list) {
  return list.data && list.count > 0 ? list.count : 0;
}

// The length word, capped at what the rest of the window can hold.
int32_t cappedLength(STPReceivedMessage &message, int32_t length) {
  // A zero or negative length word means an empty list.
  if (length <= 0) return 0;
  // With 40 bytes left, room is 5, so a length word of 1000 gives 5. This bounds the allocation
  // the decoders make before they have seen a single element.
  int32_t room = (message.binaryEnd - message.binaryHint) / kMinFramedField;
  // The hint may lie beyond the end, which makes the difference negative.
  if (room < 0) room = 0;
  return length < room ? length : room;
}

}  // namespace

// --- StringArray -----------------------------------------------------------------

void StringArray::init() {
  count = 0;
  data = nullptr;
}

void StringArray::free() {
  // A list fresh from init() or an empty decode has no storage, so releasing it does nothing.
  if (!data) return;
  for (int32_t i = 0; i < count; ++i)
    if (data[i]) gen_free(data[i]);
  // Matches the new[] in decode. An array allocated any other way must not be released through
  // here, and init() has to follow before the record is used again.
  delete[] data;
}

void StringArray::log(STPLog &out) const {
  out.append("{");
  out.append("count:");
  out.appendHex(static_cast<uint32_t>(count), false);
  out.append(" ");
  out.append("data:");
  // The count above is logged raw while the elements follow n: a count of 2 with null data shows
  // count:0x2 and no elements.
  int32_t n = elementsHeld(*this);
  for (int32_t i = 0; i < n; ++i) {
    out.appendQuoted(data[i]);
    out.append(", ");
  }
  out.append("}");
}

void StringArray::encode(STPMessage &message) const {
  int32_t n = elementsHeld(*this);
  message.writeBinaryInt(SR_TAG_COUNT, n);
  // The second count word is the length that decode acts on; it reads the first and drops it. Both
  // must stay, or the reader would lose step with the writer.
  message.writeBinaryInt(SR_TAG_COUNT, n);
  for (int32_t i = 0; i < n; ++i) message.writeBinaryString(SR_TAG_DATA, data[i]);
}

void StringArray::decode(STPReceivedMessage &message, const int32_t *tagMap) {
  const int32_t countTag = peerTag(tagMap, SR_TAG_COUNT);
  const int32_t dataTag = peerTag(tagMap, SR_TAG_DATA);
  (void)message.readBinaryInt(countTag);
  // The length word is read before cappedLength runs, so the room is measured from behind it.
  int32_t n = cappedLength(message, message.readBinaryInt(countTag));
  // Emptied before any element is read, so every early return leaves a valid empty list.
  count = 0;
  data = nullptr;
  if (n <= 0) return;
  // The slots start uninitialised; only the first found ones may be read, which is why count is
  // set from found and not from n.
  char **elements = new char *[n];
  int32_t found = 0;
  while (found < n) {
    // Fewer elements than announced is not an error: with a length of 5 and three strings present,
    // the list ends up with count 3.
    if (!message.findTag(dataTag)) break;
    elements[found++] = message.buffer.getString();
    // Marks the buffer as fully read, so leftovers of this string cannot be taken for the next
    // element.
    message.buffer.readCursor = message.buffer.writeCursor;
  }
  // Keeps the rule that an empty list has null data.
  if (found == 0) {
    delete[] elements;
    return;
  }
  count = found;
  data = elements;
}

// --- Int32Array --------------------------------------------------------------------

void int32ArrayEncode(STPMessage &message, const Int32Array &array) {
  int32_t n = elementsHeld(array);
  message.writeBinaryInt(SR_TAG_COUNT, n);
  // The counted array brings its own length, from which int32ArrayDecode takes the count; the
  // count word before it is read and discarded there. The 4 is the element size in bytes.
  message.writeBinaryCountedArray(SR_TAG_DATA, array.data, n, 4);
}

void int32ArrayDecode(STPReceivedMessage &message, const int32_t *tagMap, Int32Array *array) {
  (void)message.readBinaryInt(peerTag(tagMap, SR_TAG_COUNT));
  int32_t n = 0;
  void *elements = message.readBinaryCountedArray(peerTag(tagMap, SR_TAG_DATA), &n, 4);
  if (!elements || n <= 0) {
    // A non-null block with no usable count is released here, since the empty result holds no
    // pointer to it.
    if (elements) gen_free(elements);
    array->count = 0;
    array->data = nullptr;
    return;
  }
  array->count = n;
  // Ownership passes to the array. This block belongs to gen_free, unlike the new[] storage of the
  // other lists.
  array->data = static_cast<int32_t *>(elements);
}

// --- ConnectedPluginInfo ----------------------------------------------------------

ConnectedPluginInfo::~ConnectedPluginInfo() {
  if (_exec) gen_free(_exec);
  _exec = nullptr;
}

void ConnectedPluginInfo::log(STPLog &out) const {
  out.append("{");
  out.append("_persistent:");
  out.appendHex(_persistent ? 1u : 0u, false);
  out.append(" ");
  out.append("_exec:");
  out.appendQuoted(_exec);
  out.append(" ");
  out.append("_pid:");
  // Logged as unsigned, so the initial value -1 appears as 0xffffffff.
  out.appendHex(static_cast<uint32_t>(_pid), false);
  out.append(" ");
  out.append("_pluginID:");
  out.appendHex(static_cast<uint32_t>(_pluginID), false);
  out.append(" ");
  out.append("_onSameHostAsCaller:");
  out.appendHex(_onSameHostAsCaller ? 1u : 0u, false);
  out.append("}");
}

// --- ConnectedPluginInfoList ------------------------------------------------------

ConnectedPluginInfoList::~ConnectedPluginInfoList() {
  // Runs each element's destructor, which frees its _exec.
  delete[] data;
  data = nullptr;
}

void ConnectedPluginInfoList::log(STPLog &out) const {
  out.append("{");
  out.append("count:");
  out.appendHex(static_cast<uint32_t>(count), false);
  out.append(" ");
  out.append("data:");
  int32_t n = elementsHeld(*this);
  for (int32_t i = 0; i < n; ++i) {
    data[i].log(out);
    out.append(", ");
  }
  out.append("}");
}

void ConnectedPluginInfoList::encode(STPMessage &message) const {
  int32_t n = elementsHeld(*this);
  message.writeBinaryInt(SR_TAG_COUNT, n);
  message.writeBinaryInt(SR_TAG_COUNT, n);
  for (int32_t i = 0; i < n; ++i) {
    const ConnectedPluginInfo &e = data[i];
    int32_t at = 0;
    // Each element is a struct of its own inside the list's field; at carries its position from
    // begin to the matching end.
    message.writeBinaryStructBegin(&at, SR_TAG_DATA);
    // decode reads the five members in this same order; change both together.
    message.writeBinaryInt8(SR_TAG_PERSISTENT, e._persistent ? 1 : 0);
    message.writeBinaryString(SR_TAG_EXEC, e._exec);
    message.writeBinaryInt(SR_TAG_PID, e._pid);
    message.writeBinaryInt(SR_TAG_PLUGIN_ID, e._pluginID);
    message.writeBinaryInt8(SR_TAG_ON_SAME_HOST_AS_CALLER, e._onSameHostAsCaller ? 1 : 0);
    message.writeBinaryStructEnd(at);
  }
}

void ConnectedPluginInfoList::decode(STPReceivedMessage &message, const int32_t *tagMap) {
  const int32_t countTag = peerTag(tagMap, SR_TAG_COUNT);
  const int32_t dataTag = peerTag(tagMap, SR_TAG_DATA);
  (void)message.readBinaryInt(countTag);
  // The cap assumes 8 bytes per element, but a description with five members takes more, so n can
  // still exceed what the body holds.
  int32_t n = cappedLength(message, message.readBinaryInt(countTag));
  count = 0;
  data = nullptr;
  if (n <= 0) return;
  ConnectedPluginInfo *elements = new ConnectedPluginInfo[n];
  int32_t found = 0;
  while (found < n) {
    STPBinaryWindow saved;
    if (!message.readBinaryStructBegin(&saved, dataTag)) {
      // The window is restored even when no further element is found, so the caller can go on
      // reading after the list.
      message.readBinaryStructEnd(saved);
      break;
    }
    ConnectedPluginInfo &e = elements[found++];
    e._persistent = message.readBinaryInt8(peerTag(tagMap, SR_TAG_PERSISTENT)) != 0;
    e._exec = message.readBinaryString(peerTag(tagMap, SR_TAG_EXEC));
    e._pid = message.readBinaryInt(peerTag(tagMap, SR_TAG_PID));
    e._pluginID = message.readBinaryInt(peerTag(tagMap, SR_TAG_PLUGIN_ID));
    e._onSameHostAsCaller = message.readBinaryInt8(peerTag(tagMap, SR_TAG_ON_SAME_HOST_AS_CALLER)) != 0;
    message.readBinaryStructEnd(saved);
  }
  if (found == 0) {
    delete[] elements;
    return;
  }
  // Elements past the last one found hold only their initial values; the
  // list owns exactly the ones decoded.
  if (found < n) {
    // Copying is deleted for the element class, so members are moved one by one into an array of
    // the right size. If 10 were announced and 2 found, the final array has 2.
    ConnectedPluginInfo *exact = new ConnectedPluginInfo[found];
    for (int32_t i = 0; i < found; ++i) {
      exact[i]._persistent = elements[i]._persistent;
      exact[i]._exec = elements[i]._exec;
      // The string now belongs to the new element. Without this null, the delete[] below would
      // free it and leave exact with a dangling pointer.
      elements[i]._exec = nullptr;
      exact[i]._pid = elements[i]._pid;
      exact[i]._pluginID = elements[i]._pluginID;
      exact[i]._onSameHostAsCaller = elements[i]._onSameHostAsCaller;
    }
    delete[] elements;
    elements = exact;
  }
  count = found;
  data = elements;
}
