// Field codec of the test router, driven by the group's format texts.
#include "router/router_fields.h"

#include <cstring>

#include "router/router_tables.h"
#include "shared/indgen.h"
#include "shared/stp_transport/stp_message.h"

namespace testrouter {

namespace {

// The most list elements read from one field, whatever its count words say.
constexpr int32_t kMaxListElements = 65536;

// Goes from name to the router's own position, and from there to the peer's tag: if rtag gives 7
// and tagMap[7] is 12, the result is 12. Without a map, or for a name rtag doesn't know, it is -1.
// The map must have an entry for every position rtag can return.
int32_t peerTag(const int32_t *tagMap, const char *name) {
  const int32_t own = rtag(name);
  return tagMap && own >= 0 ? tagMap[own] : -1;
}

// Takes over the buffer: the text is copied and the original released with gen_free, so the caller
// must not use s again. Null becomes nullopt, while an empty string stays a present value.
std::optional<std::string> takeString(char *s) {
  if (!s) return std::nullopt;
  std::string out(s);
  gen_free(s);
  return out;
}

std::string quoted(const std::optional<std::string> &s) { return s ? "\"" + *s + "\"" : "(null)"; }

}  // namespace

std::string hex(uint64_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The body runs once before the test, so 0 gives 0x0. Digits come lowest first and are put in
  // front: 0x1f yields f, then 1f.
  do {
    out.insert(out.begin(), digits[value & 0xf]);
    value >>= 4;
  } while (value);
  return "0x" + out;
}

// Each pass skips a blank, switches to the reply side at a bar, or consumes one name:type field.
// Fields keep the order of the text, which readFields and writeFields then follow. A null format
// gives an empty shape.
FormatShape parseFormat(const char *fmt) {
  FormatShape shape;
  bool inReply = false;
  const char *p = fmt ? fmt : "";
  while (*p) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    if (*p == '|') {
      inReply = true;
      ++p;
      continue;
    }
    const char *colon = strchr(p, ':');
    // Without another colon no field can follow; the rest is dropped and the fields found so far
    // are kept.
    if (!colon) break;
    FieldSpec f;
    f.name.assign(p, static_cast<size_t>(colon - p));
    const char *type = colon + 1;
    const char *next = nullptr;
    if (*type == '{') {
      // Counts braces so that a nested group doesn't end the field early: over {a{b}c} the depth
      // runs 1, 2, 1, 0 and q stops at the last brace.
      int depth = 0;
      const char *q = type;
      for (; *q; ++q) {
        if (*q == '{') ++depth;
        if (*q == '}' && --depth == 0) break;
      }
      std::string body(type, static_cast<size_t>(q - type));
      // The order of the tests matters: a body with both marks counts as Ints, and one with
      // neither falls back to Strings.
      if (body.find("%dar%") != std::string::npos)
        f.kind = FieldKind::Ints;
      else if (body.find("[{") != std::string::npos)
        f.kind = FieldKind::Plugins;
      else
        f.kind = FieldKind::Strings;
      // If the braces never balance, q is at the terminator and must not move past it; the outer
      // loop then ends.
      next = *q ? q + 1 : q;
    } else {
      if (!strncmp(type, "%u4%", 4))
        f.kind = FieldKind::U4;
      else if (!strncmp(type, "%u1%", 4))
        f.kind = FieldKind::U1;
      else if (!strncmp(type, "%u8%", 4))
        f.kind = FieldKind::U8;
      else if (!strncmp(type, "%fn%", 4))
        f.kind = FieldKind::FileName;
      else
        f.kind = FieldKind::Str;
      // The search starts after the opening percent sign, so for %u4% it finds the closing one and
      // parsing resumes right behind it.
      const char *end = strchr(type + 1, '%');
      next = end ? end + 1 : type + strlen(type);
    }
    (inReply ? shape.reply : shape.request).push_back(f);
    p = next;
  }
  return shape;
}

const FieldValue *Fields::find(const std::string &name) const {
  // Specs and values are paired by index, so the search stops at the shorter of the two. Of
  // several fields with one name, the first wins.
  for (size_t i = 0; i < specs.size() && i < values.size(); ++i)
    if (specs[i].name == name) return &values[i];
  return nullptr;
}

int64_t Fields::number(const std::string &name, int64_t fallback) const {
  const FieldValue *v = find(name);
  // The fallback covers only an absent field. A field of another kind, such as a string, is found
  // and gives its untouched number, 0.
  return v ? v->number : fallback;
}

const std::optional<std::string> &Fields::text(const std::string &name) const {
  // The function returns a reference, so the absent case needs an object that outlives the call. A
  // reference to a found text lasts only as long as the Fields values themselves.
  static const std::optional<std::string> none;
  const FieldValue *v = find(name);
  return v ? v->text : none;
}

std::vector<std::optional<std::string>> Fields::strings(const std::string &name) const {
  const FieldValue *v = find(name);
  return v ? v->strings : std::vector<std::optional<std::string>>{};
}

// Yields exactly one value per spec, in the same order, because lookups pair them by index. Names
// are translated through tagMap, since the body carries the peer's tags and not the router's.
Fields readFields(STPReceivedMessage &m, const std::vector<FieldSpec> &specs, const int32_t *tagMap) {
  Fields out;
  out.specs = specs;
  const int32_t countTag = peerTag(tagMap, "count");
  const int32_t dataTag = peerTag(tagMap, "data");
  for (const FieldSpec &f : specs) {
    FieldValue v;
    v.kind = f.kind;
    const int32_t tag = peerTag(tagMap, f.name.c_str());
    switch (f.kind) {
      case FieldKind::U4:
        // Going through uint32_t keeps the number non-negative: a word read as -1 is stored as
        // 4294967295.
        v.number = static_cast<uint32_t>(m.readBinaryInt(tag));
        break;
      case FieldKind::U1:
        v.number = m.readBinaryInt8(tag) != 0 ? 1 : 0;
        break;
      case FieldKind::U8:
        v.number = m.readBinaryInt64(tag);
        break;
      case FieldKind::Str:
      case FieldKind::FileName:
        v.text = takeString(m.readBinaryString(tag));
        break;
      case FieldKind::Strings:
      case FieldKind::Ints:
      case FieldKind::Plugins: {
        STPBinaryWindow saved;
        // The matching end call below runs whether or not the struct could be opened, handing back
        // the window saved here before the next field is read.
        if (m.readBinaryStructBegin(&saved, tag)) {
          if (f.kind == FieldKind::Ints) {
            (void)m.readBinaryInt(countTag);
            int32_t n = 0;
            int32_t *data = static_cast<int32_t *>(m.readBinaryCountedArray(dataTag, &n, 4));
            // The length comes from the counted array itself, not from the count word read before
            // it. With null data the list stays empty.
            for (int32_t i = 0; data && i < n; ++i) v.ints.push_back(data[i]);
            gen_free(data);
          } else {
            (void)m.readBinaryInt(countTag);
            // These lists carry their count twice, as writeFields writes it; the second word
            // decides. A negative count reads no elements.
            int32_t n = m.readBinaryInt(countTag);
            if (n > kMaxListElements) n = kMaxListElements;
            for (int32_t i = 0; i < n; ++i) {
              if (f.kind == FieldKind::Strings) {
                v.strings.push_back(takeString(m.readBinaryString(dataTag)));
              } else {
                STPBinaryWindow element;
                // An element that can't be opened ends the list. Those read before it are kept,
                // and the break leaves only the loop, so the outer struct is still closed.
                if (!m.readBinaryStructBegin(&element, dataTag)) {
                  m.readBinaryStructEnd(element);
                  break;
                }
                PluginInfo p;
                p.persistent = m.readBinaryInt8(peerTag(tagMap, "_persistent")) != 0;
                p.exec = takeString(m.readBinaryString(peerTag(tagMap, "_exec")));
                p.pid = m.readBinaryInt(peerTag(tagMap, "_pid"));
                p.pluginId = m.readBinaryInt(peerTag(tagMap, "_pluginID"));
                p.onSameHost = m.readBinaryInt8(peerTag(tagMap, "_onSameHostAsCaller")) != 0;
                m.readBinaryStructEnd(element);
                v.plugins.push_back(p);
              }
            }
          }
        }
        m.readBinaryStructEnd(saved);
        break;
      }
    }
    // Pushed even when a list could not be opened, so that later values keep the index of their
    // spec.
    out.values.push_back(v);
  }
  return out;
}

// The counterpart of readFields, but tagged with the router's own positions from rtag, with no
// peer map involved. If the two vectors differ in length, the surplus entries are not written.
void writeFields(STPMessage &m, const std::vector<FieldSpec> &specs, const std::vector<FieldValue> &values) {
  const int32_t countTag = rtag("count");
  const int32_t dataTag = rtag("data");
  for (size_t i = 0; i < specs.size() && i < values.size(); ++i) {
    const FieldSpec &f = specs[i];
    const FieldValue &v = values[i];
    const int32_t tag = rtag(f.name.c_str());
    switch (f.kind) {
      case FieldKind::U4:
        // Brings the unsigned form back to the same 32 bits: 4294967295 is written as -1.
        m.writeBinaryInt(tag, static_cast<int32_t>(v.number));
        break;
      case FieldKind::U1:
        m.writeBinaryInt8(tag, static_cast<int8_t>(v.number));
        break;
      case FieldKind::U8:
        m.writeBinaryInt64(tag, v.number);
        break;
      case FieldKind::Str:
      case FieldKind::FileName:
        m.writeBinaryString(tag, v.text ? v.text->c_str() : nullptr);
        break;
      case FieldKind::Strings: {
        int32_t at = 0;
        m.writeBinaryStructBegin(&at, tag);
        const int32_t n = static_cast<int32_t>(v.strings.size());
        m.writeBinaryInt(countTag, n);
        // The second count is no slip: readFields discards the first word and takes the length
        // from this one.
        m.writeBinaryInt(countTag, n);
        for (const auto &s : v.strings) m.writeBinaryString(dataTag, s ? s->c_str() : nullptr);
        m.writeBinaryStructEnd(at);
        break;
      }
      case FieldKind::Ints: {
        int32_t at = 0;
        m.writeBinaryStructBegin(&at, tag);
        const int32_t n = static_cast<int32_t>(v.ints.size());
        // Only one separate count here, because the counted array is given n again, and readFields
        // takes the length from there.
        m.writeBinaryInt(countTag, n);
        m.writeBinaryCountedArray(dataTag, v.ints.data(), n, 4);
        m.writeBinaryStructEnd(at);
        break;
      }
      case FieldKind::Plugins: {
        int32_t at = 0;
        m.writeBinaryStructBegin(&at, tag);
        const int32_t n = static_cast<int32_t>(v.plugins.size());
        m.writeBinaryInt(countTag, n);
        m.writeBinaryInt(countTag, n);
        for (const PluginInfo &p : v.plugins) {
          // Each element needs its own start value for its end call; reusing at would lose the one
          // that closes the whole list.
          int32_t el = 0;
          m.writeBinaryStructBegin(&el, dataTag);
          m.writeBinaryInt8(rtag("_persistent"), p.persistent ? 1 : 0);
          m.writeBinaryString(rtag("_exec"), p.exec ? p.exec->c_str() : nullptr);
          m.writeBinaryInt(rtag("_pid"), p.pid);
          m.writeBinaryInt(rtag("_pluginID"), p.pluginId);
          m.writeBinaryInt8(rtag("_onSameHostAsCaller"), p.onSameHost ? 1 : 0);
          m.writeBinaryStructEnd(el);
        }
        m.writeBinaryStructEnd(at);
        break;
      }
    }
  }
}

std::string formatFields(const std::vector<FieldSpec> &specs, const std::vector<FieldValue> &values) {
  std::string out;
  for (size_t i = 0; i < specs.size() && i < values.size(); ++i) {
    const FieldValue &v = values[i];
    if (i) out += ", ";
    out += specs[i].name + ":";
    switch (specs[i].kind) {
      case FieldKind::U4:
      // Narrowed to 32 bits first, so a number of -1 shows as 0xffffffff and not as sixteen
      // digits.
      case FieldKind::U1:
        out += hex(static_cast<uint32_t>(v.number));
        break;
      case FieldKind::U8:
        out += hex(static_cast<uint64_t>(v.number));
        break;
      case FieldKind::Str:
      case FieldKind::FileName:
        out += quoted(v.text);
        break;
      case FieldKind::Strings:
        out += "{count:" + hex(v.strings.size()) + " data:";
        // The separator follows every element, the last one too, so a single "a" gives {count:0x1
        // data:"a", }. Code that compares record lines depends on that trailing blank.
        for (const auto &s : v.strings) out += quoted(s) + ", ";
        out += "}";
        break;
      case FieldKind::Ints:
        out += "{count:" + hex(v.ints.size()) + " data:";
        for (int32_t n : v.ints) out += hex(static_cast<uint32_t>(n)) + ", ";
        out += "}";
        break;
      case FieldKind::Plugins:
        out += "{count:" + hex(v.plugins.size()) + " data:";
        // The two flags convert to 0 or 1 for hex, and the ids are cast to 32 bits, so the default
        // pid of -1 appears as 0xffffffff.
        for (const PluginInfo &p : v.plugins)
          out += "{_persistent:" + hex(p.persistent) + " _exec:" + quoted(p.exec) +
                 " _pid:" + hex(static_cast<uint32_t>(p.pid)) + " _pluginID:" + hex(static_cast<uint32_t>(p.pluginId)) +
                 " _onSameHostAsCaller:" + hex(p.onSameHost) + "}, ";
        out += "}";
        break;
    }
  }
  return out;
}

}  // namespace testrouter
