// A script's answer handed from its repository's thread to the UI thread as
// one block of bytes. Read into maps and lists, an answer is a few hundred
// small allocations; freed on the UI thread, they go back to the script
// thread's heap from another processor's cache, and that thread's next
// script runs on memory it has to fetch back (a 20-record call took about
// twice as long). Packed there and unpacked here, each side frees only what
// it made, and the one block crossing is read in order.
#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

namespace zeb::js {

// The packed form of `v` (what fromScript gives: maps, lists, strings,
// 64-bit integers, doubles, booleans, null, or an invalid QVariant), or
// nothing when it holds any other type or packs to more than `limit` bytes.
std::optional<QByteArray> pack(const QVariant& v, qsizetype limit);

// The value `bytes` was packed from, with the same types.
QVariant unpack(const QByteArray& bytes);

}  // namespace zeb::js
