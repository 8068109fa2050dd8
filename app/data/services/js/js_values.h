// Host values into a script context and back, with JSON's meaning: a value
// read back is what JSON.stringify would write and json::parse read, without
// the text in between (a call's arguments and answer cross on every call).
#pragma once

#include <QString>
#include <QVariant>

extern "C" {
#include <quickjs.h>
}

namespace zeb::js {

// A new script value for `v` (JS_EXCEPTION when out of memory).
JSValue toScript(JSContext* ctx, const QVariant& v);
JSValue toScript(JSContext* ctx, const QVariantList& list);

// The prototypes whose objects and arrays are read directly; any other
// object goes through the context's own JSON.stringify.
struct PlainProtos {
  const void* object = nullptr;
  const void* array = nullptr;
};

// Reads `v` into `out`, packed (see packed_value.h; null is JSON's null).
// False when JSON would fail on it (a cycle, a BigInt, a throwing getter) or
// would write nothing; `problem` is set when the value cannot be read back
// at all (too deep). The context holds no exception afterwards.
bool fromScript(JSContext* ctx, JSValueConst v, const PlainProtos& protos, QByteArray* out,
                QString* problem);

}  // namespace zeb::js
