// Counted integer arrays: initial value, release, log form, ascii form.
#include "shared/stp_transport/stp_array_record.h"

#include <type_traits>

#include "shared/indgen.h"
#include "shared/stp_transport/stp_log.h"
#include "shared/stp_transport/stp_message.h"

namespace {

// The elements a record really holds: none without storage or with a count
// below 1, so that a record filled by hand is never walked past its data.
template <typename Array>
int32_t elementsHeld(const Array &array) {
  return array.data && array.count > 0 ? array.count : 0;
}

// {count:0x2 data:0x1, 0xff, }
template <typename Array, typename Unsigned>
void logArray(STPLog &log, const Array &array) {
  log.append("{");
  log.append("count:");
  log.appendHex(static_cast<uint32_t>(array.count), false);
  log.append(" ");
  log.append("data:");
  int32_t n = elementsHeld(array);
  for (int32_t i = 0; i < n; ++i) log.appendHex(static_cast<Unsigned>(array.data[i]), true);
  log.append("}");
}

// count:0x2 data:(0x2 )[ 0x1 0xff  ]  -- the count written is the number of
// elements written.
template <typename Array, typename Unsigned>
void encodeArray(STPMessage &message, const Array &array) {
  int32_t n = elementsHeld(array);
  message.writeAsciiInt("count", n);
  message.writeAsciiArrayBegin("data", n);
  for (int32_t i = 0; i < n; ++i)
    message.writeAsciiIntElement(static_cast<int32_t>(static_cast<uint32_t>(static_cast<Unsigned>(array.data[i]))));
  message.writeAsciiArrayEnd();
}

// The elements come from the array itself, whose count the reader has
// already capped at the elements present; the record's count is set to the
// number decoded, so a count field that claims more (or less, or a negative
// number) cannot make a user of the record walk past its data.
template <typename Array, typename Element>
void decodeArray(STPReceivedMessage &message, Array &array) {
  char *saved = nullptr;
  int32_t n = message.readAsciiArrayBegin(&saved, "data");
  if (n < 0) n = 0;
  Element *data = nullptr;
  if (n > 0) {
    data = static_cast<Element *>(gen_calloc_hook(static_cast<uint64_t>(n), sizeof(Element)));
    for (int32_t i = 0; i < n; ++i) data[i] = static_cast<Element>(message.parseAsciiInt());
  }
  message.readAsciiArrayEnd(saved);
  array.count = n;
  array.data = data;
}

}  // namespace

// --- The array records ------------------------------------------------------------

template <typename Element>
void ArrayRecord<Element>::init() {
  count = 0;
  data = nullptr;
}

template <typename Element>
void ArrayRecord<Element>::free() {
  if (data) gen_free_hook(data);
  init();
}

template <typename Element>
void ArrayRecord<Element>::log(STPLog &out) const {
  logArray<ArrayRecord, std::make_unsigned_t<Element>>(out, *this);
}

template <typename Element>
void ArrayRecord<Element>::encodeAscii(STPMessage &message) const {
  encodeArray<ArrayRecord, std::make_unsigned_t<Element>>(message, *this);
}

template <typename Element>
void ArrayRecord<Element>::decodeAscii(STPReceivedMessage &message) {
  decodeArray<ArrayRecord, Element>(message, *this);
}

template <typename Element>
void ArrayRecord<Element>::encodeAsciiField(STPMessage &message, const char *name) const {
  writeAsciiRecordField(message, name, *this);
}

template <typename Element>
void ArrayRecord<Element>::decodeAsciiField(STPReceivedMessage &message, const char *name) {
  readAsciiRecordField(message, name, *this);
}

template struct ArrayRecord<uint8_t>;
template struct ArrayRecord<uint16_t>;
template struct ArrayRecord<int32_t>;

