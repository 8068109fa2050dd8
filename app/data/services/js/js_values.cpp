/*
 * Converts host values into QuickJS values, and script values into packed bytes, following JSON's
 * rules without writing the text. Towards the script, nested maps and lists are built recursively.
 * On the way back a reader walks the value: it applies toJSON, chooses by type, and descends into
 * plain objects and arrays, writing as it goes; the context's JSON.stringify takes over for the
 * rest. Reading can run script code through getters and toJSON, so most steps can fail. Script
 * values and atoms are reference counted, and those obtained here must be released on the failure
 * paths as well.
 */
#include "data/services/js/js_values.h"

#include "core/json/json.h"
#include "data/services/js/packed_value.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QVarLengthArray>

#include <cmath>
#include <cstring>
#include <limits>

namespace zeb::js {

namespace {

// json::parse refuses deeper texts; a deeper answer is as unreadable here.
constexpr int kMaxDepth = 512;

// The length is passed along, so a string with a NUL character inside arrives whole.
JSValue stringValue(JSContext* ctx, const QString& s) {
  const QByteArray utf8 = s.toUtf8();
  return JS_NewStringLen(ctx, utf8.constData(), size_t(utf8.size()));
}

JSValue mapValue(JSContext* ctx, const QVariantMap& m) {
  JSValue obj = JS_NewObject(ctx);
  if (JS_IsException(obj)) return obj;
  // In key order, as JSON.parse of the written text would define them.
  for (auto it = m.constBegin(); it != m.constEnd(); ++it) {
    // An exception is only a marker with nothing to free; the half-built object is what must be
    // released.
    JSValue v = toScript(ctx, it.value());
    if (JS_IsException(v)) {
      JS_FreeValue(ctx, obj);
      return v;
    }
    const QByteArray key = it.key().toUtf8();
    const JSAtom atom = JS_NewAtomLen(ctx, key.constData(), size_t(key.size()));
    // Takes over `v` even when it fails, so `v` must not be freed afterwards. Defining, unlike
    // assigning, makes a key such as "__proto__" an ordinary own property.
    const int r = JS_DefinePropertyValue(ctx, obj, atom, v, JS_PROP_C_W_E);
    JS_FreeAtom(ctx, atom);
    if (r < 0) {
      JS_FreeValue(ctx, obj);
      return JS_EXCEPTION;
    }
  }
  return obj;
}

// What json::parse gives for the text JSON.stringify writes for a number.
void number(PackWriter& w, double d) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // 3.0 is written as the integer 3, 2.5 as a real, and NaN or Infinity as null. The upper bound
  // is exclusive because 2^63 itself does not fit a qint64, while -2^63 does; 1e19 therefore stays
  // a real.
  if (!std::isfinite(d))
    w.null();
  else if (d == std::trunc(d) && d >= -kLimit && d < kLimit)
    w.integer(qint64(d));
  else
    w.real(d);
}

// Walks one script value and writes it out. It holds the writer by reference, so the writer must
// outlive it, and it keeps one reference to each atom in `keys_` until it is destroyed.
class Reader {
 public:
  Reader(JSContext* ctx, const PlainProtos& protos, PackWriter& w)
      : ctx_(ctx), protos_(protos), w_(w) {
    toJson_ = JS_NewAtom(ctx, "toJSON");
    length_ = JS_NewAtom(ctx, "length");
  }
  ~Reader() {
    for (auto it = keys_.cbegin(); it != keys_.cend(); ++it) JS_FreeAtom(ctx_, it.key());
    JS_FreeAtom(ctx_, toJson_);
    JS_FreeAtom(ctx_, length_);
  }

  // Value: written. Nothing: JSON would leave it out (nothing written).
  enum class Got { Value, Nothing, Fail };

  // The key a value sits under, for its toJSON: a property, an index, or
  // the top ("data", as in the envelope's {ok, data}).
  struct Key {
    JSAtom atom = JS_ATOM_NULL;
    int64_t index = -1;
  };

  // A value after its toJSON, as JSON.stringify takes it.
  Got read(JSValueConst v, int depth, const Key& key) {
    // Only objects are asked for a toJSON here; a primitive goes straight on.
    if (JS_VALUE_GET_NORM_TAG(v) != JS_TAG_OBJECT) return value(v, depth);
    JSValue toJson = JS_GetProperty(ctx_, v, toJson_);
    if (JS_IsException(toJson)) return Got::Fail;
    if (!JS_IsFunction(ctx_, toJson)) {
      JS_FreeValue(ctx_, toJson);
      return value(v, depth);
    }
    JSValue k = keyValue(key);
    JSValue replaced = JS_Call(ctx_, toJson, v, 1, &k);
    JS_FreeValue(ctx_, k);
    JS_FreeValue(ctx_, toJson);
    if (JS_IsException(replaced)) return Got::Fail;
    // The replacement goes to value() and not back through read(), so it is not asked for a toJSON
    // of its own at this step. A Date, for instance, arrives here as its string.
    const Got got = value(replaced, depth);
    JS_FreeValue(ctx_, replaced);
    return got;
  }

  QString problem;

 private:
  // JSON passes toJSON the key as a string: index 3 becomes "3". The caller frees the result.
  JSValue keyValue(const Key& key) {
    if (key.atom != JS_ATOM_NULL) return JS_AtomToString(ctx_, key.atom);
    if (key.index >= 0) return JS_NewString(ctx_, QByteArray::number(key.index).constData());
    return JS_NewString(ctx_, "data");
  }

  Got value(JSValueConst v, int depth) {
    switch (JS_VALUE_GET_NORM_TAG(v)) {
      case JS_TAG_INT:
        w_.integer(qint64(JS_VALUE_GET_INT(v)));
        return Got::Value;
      case JS_TAG_FLOAT64:
        number(w_, JS_VALUE_GET_FLOAT64(v));
        return Got::Value;
      case JS_TAG_BOOL:
        w_.boolean(JS_VALUE_GET_BOOL(v));
        return Got::Value;
      case JS_TAG_NULL:
        w_.null();
        return Got::Value;
      // Left to the caller, since the outcome depends on the place: an object drops the member, an
      // array writes null, and at the top fromScript returns false.
      case JS_TAG_UNDEFINED:
      case JS_TAG_SYMBOL:
        return Got::Nothing;
      case JS_TAG_STRING:
        return text(v) ? Got::Value : Got::Fail;
      case JS_TAG_OBJECT:
        return object(v, depth);
      default:
        return viaJson(v);  // BigInt and the like: JSON's own verdict
    }
  }

  bool text(JSValueConst v) {
    size_t len = 0;
    const char* s = JS_ToCStringLen(ctx_, &len, v);
    if (!s) return false;
    w_.utf8(s, qsizetype(len));
    JS_FreeCString(ctx_, s);
    return true;
  }

  // Keys repeat across the items of a list: each text is written once.
  // True when this was the key's first use.
  bool key(JSAtom atom) {
    // In a list of 100 items that all have "title", the text is written for the first one and the
    // other 99 refer to it by the number newKey returned.
    auto it = keys_.constFind(atom);
    if (it != keys_.cend()) {
      w_.knownKey(*it);
      return false;
    }
    const char* s = JS_AtomToCString(ctx_, atom);
    // The map takes its own reference to the atom. members() frees its property list when done,
    // and an atom without references could be reused for another name, which would then find the
    // wrong number here.
    keys_.insert(JS_DupAtom(ctx_, atom), w_.newKey(s ? s : "", s ? qsizetype(std::strlen(s)) : 0));
    JS_FreeCString(ctx_, s);
    return true;
  }

  // Takes back a member that wrote nothing but its key; a first use of the
  // key is forgotten with it, as the writer's count of keys goes back.
  void takeBack(PackWriter::Mark m, JSAtom atom, bool firstUse) {
    if (firstUse) {
      keys_.remove(atom);
      JS_FreeAtom(ctx_, atom);
    }
    w_.rewind(m);
  }

  Got object(JSValueConst v, int depth) {
    // The top value has depth 0, so 512 nested levels pass and the next one fails.
    if (depth >= kMaxDepth) {
      problem = QStringLiteral("anidación demasiado profunda");
      return Got::Fail;
    }
    if (JS_IsFunction(ctx_, v)) return Got::Nothing;
    const int isArray = JS_IsArray(ctx_, v);
    if (isArray < 0) return Got::Fail;
    JSValue proto = JS_GetPrototype(ctx_, v);
    if (JS_IsException(proto)) return Got::Fail;
    // The prototype is compared only by address, so its reference can be released at once. An
    // object without a prototype, as from Object.create(null), counts as plain.
    const void* p = JS_VALUE_GET_TAG(proto) == JS_TAG_OBJECT ? JS_VALUE_GET_PTR(proto) : nullptr;
    JS_FreeValue(ctx_, proto);
    const bool plain = isArray ? p == protos_.array : (p == protos_.object || !p);
    if (!plain) return viaJson(v);  // boxed values, class instances
    const void* self = JS_VALUE_GET_PTR(v);
    // The path holds only the objects now being read, from the top down to here. {a: o, b: o} is
    // therefore fine, while an `o` that contains itself fails.
    if (path_.contains(self)) return Got::Fail;  // JSON.stringify throws on a cycle
    path_.append(self);
    const Got got = isArray ? array(v, depth) : members(v, depth);
    path_.removeLast();
    return got;
  }

  Got array(JSValueConst v, int depth) {
    JSValue lenValue = JS_GetProperty(ctx_, v, length_);
    uint32_t len = 0;
    const bool ok = !JS_IsException(lenValue) && JS_ToUint32(ctx_, &len, lenValue) == 0;
    JS_FreeValue(ctx_, lenValue);
    if (!ok) return Got::Fail;
    // The count is written ahead of the items, so exactly `len` values must follow. That is why an
    // item that yields nothing becomes null: [1, undefined] is written as 1 and null. An array
    // that shrinks during the reading also still fills its count, since missing items read as
    // undefined.
    w_.list(len);
    for (uint32_t i = 0; i < len; ++i) {
      JSValue e = JS_GetPropertyUint32(ctx_, v, i);
      if (JS_IsException(e)) return Got::Fail;
      const Got got = read(e, depth + 1, Key{JS_ATOM_NULL, int64_t(i)});
      JS_FreeValue(ctx_, e);
      if (got == Got::Fail) return Got::Fail;
      if (got == Got::Nothing) w_.null();
    }
    return Got::Value;
  }

  Got members(JSValueConst v, int depth) {
    JSPropertyEnum* tab = nullptr;
    uint32_t count = 0;
    // Only enumerable own properties with string keys, as JSON takes them; symbol keys are
    // skipped.
    if (JS_GetOwnPropertyNames(ctx_, &tab, &count, v, JS_GPN_STRING_MASK | JS_GPN_ENUM_ONLY) < 0)
      return Got::Fail;
    // How many members will remain is not known yet, so the map's position is kept and endMap gets
    // the count later: {a: 1, b: undefined} lists two names but ends with 1.
    const qsizetype at = w_.map();
    quint32 written = 0;
    Got result = Got::Value;
    for (uint32_t i = 0; i < count && result != Got::Fail; ++i) {
      JSValue e = JS_GetProperty(ctx_, v, tab[i].atom);
      if (JS_IsException(e)) {
        result = Got::Fail;
        break;
      }
      // The mark must be taken before the key is written, or taking the member back would leave
      // its key behind.
      const PackWriter::Mark before = w_.mark();
      const bool firstUse = key(tab[i].atom);
      const Got got = read(e, depth + 1, Key{tab[i].atom, -1});
      JS_FreeValue(ctx_, e);
      if (got == Got::Fail) result = Got::Fail;
      if (got == Got::Value) ++written;
      if (got == Got::Nothing) takeBack(before, tab[i].atom, firstUse);
    }
    // Reached after a failure too: the loop ends instead of returning, so the names and their
    // table are released either way. The map is then left without its count, which does no harm as
    // fromScript hands out no bytes after a failure.
    for (uint32_t i = 0; i < count; ++i) JS_FreeAtom(ctx_, tab[i].atom);
    js_free(ctx_, tab);
    if (result == Got::Value) w_.endMap(at, written);
    return result;
  }

  // The context's JSON.stringify for what the direct reading does not cover.
  Got viaJson(JSValueConst v) {
    JSValue s = JS_JSONStringify(ctx_, v, JS_UNDEFINED, JS_UNDEFINED);
    if (JS_IsException(s)) return Got::Fail;
    // JSON.stringify gives undefined, not a text, for a value it would leave out.
    if (JS_IsUndefined(s)) return Got::Nothing;
    size_t len = 0;
    const char* t = JS_ToCStringLen(ctx_, &len, s);
    JS_FreeValue(ctx_, s);
    if (!t) return Got::Fail;
    QString error;
    std::optional<QVariant> parsed = json::parse(QByteArrayView(t, qsizetype(len)), &error);
    // Freed only after the parse, which reads straight from this buffer.
    JS_FreeCString(ctx_, t);
    if (!parsed) {
      problem = QStringLiteral("respuesta ilegible: ") + error;
      return Got::Fail;
    }
    return w_.value(*parsed) ? Got::Value : Got::Fail;
  }

  JSContext* ctx_;
  PlainProtos protos_;
  PackWriter& w_;
  JSAtom toJson_;
  JSAtom length_;
  QHash<JSAtom, quint32> keys_;
  QVarLengthArray<const void*, 16> path_;
};

}  // namespace

JSValue toScript(JSContext* ctx, const QVariantList& list) {
  JSValue arr = JS_NewArray(ctx);
  if (JS_IsException(arr)) return arr;
  for (qsizetype i = 0; i < list.size(); ++i) {
    JSValue v = toScript(ctx, list.at(i));
    // As with object members, the define call takes over `v` even on failure, which leaves only
    // the array to free.
    if (JS_IsException(v) ||
        JS_DefinePropertyValueUint32(ctx, arr, uint32_t(i), v, JS_PROP_C_W_E) < 0) {
      JS_FreeValue(ctx, arr);
      return JS_EXCEPTION;
    }
  }
  return arr;
}

JSValue toScript(JSContext* ctx, const QVariant& v) {
  // The same cases, in the same order, as json::write.
  switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
      return JS_NULL;
    case QMetaType::Bool:
      return JS_NewBool(ctx, v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::UShort:
      // A script number is a double beyond 32 bits, so whole numbers above 2^53 can lose their
      // last digits: 9007199254740993 arrives as 9007199254740992.
      return JS_NewInt64(ctx, v.toLongLong());
    case QMetaType::ULongLong:
    case QMetaType::ULong: {
      const quint64 u = v.toULongLong();
      // Above the qint64 maximum a cast would turn negative, so the value goes over as a double.
      return u <= quint64(std::numeric_limits<qint64>::max()) ? JS_NewInt64(ctx, qint64(u))
                                                              : JS_NewFloat64(ctx, double(u));
    }
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = v.toDouble();
      return std::isfinite(d) ? JS_NewFloat64(ctx, d) : JS_NULL;
    }
    case QMetaType::QVariantMap:
      return mapValue(ctx, v.toMap());
    case QMetaType::QVariantHash: {
      const QVariantHash h = v.toHash();
      // A hash has no fixed order; copying it into a map gives the sorted keys that mapValue
      // relies on.
      QVariantMap m;
      for (auto it = h.constBegin(); it != h.constEnd(); ++it) m.insert(it.key(), it.value());
      return mapValue(ctx, m);
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
      return toScript(ctx, v.toList());
    case QMetaType::QJsonValue:
      return toScript(ctx, json::fromQJson(v.toJsonValue()));
    case QMetaType::QJsonObject:
      return toScript(ctx, json::fromQJson(QJsonValue(v.toJsonObject())));
    case QMetaType::QJsonArray:
      return toScript(ctx, json::fromQJson(QJsonValue(v.toJsonArray())));
    default:
      // Strings end up here, and so does any other type, as the text QVariant makes of it.
      return stringValue(ctx, v.toString());
  }
}

bool fromScript(JSContext* ctx, JSValueConst v, const PlainProtos& protos, QByteArray* out,
                QString* problem) {
  PackWriter w;
  Reader reader(ctx, protos, w);
  const Reader::Got got = reader.read(v, 0, Reader::Key{});
  // Takes the pending exception out of the context and drops it, so a getter that threw cannot
  // disturb the next call.
  JS_FreeValue(ctx, JS_GetException(ctx));
  if (problem) *problem = reader.problem;
  // `out` is left untouched on failure. `problem` may be empty then, as for a cycle or a lone
  // undefined.
  if (got != Reader::Got::Value) return false;
  *out = w.take();
  return true;
}

}  // namespace zeb::js
