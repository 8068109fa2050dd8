// Pictures of one colour for the loopback server to hand out.
#pragma once

#include "support/http_test_server.h"

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

namespace zeb::test {

inline QByteArray solidPng(const QColor& c, QSize size,
                           QImage::Format format = QImage::Format_RGB32) {
  QImage img(size, format);
  img.fill(c);
  QByteArray bytes;
  QBuffer buf(&bytes);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return bytes;
}

// `png` served as an image.
inline HttpTestResponse pngResponse(const QByteArray& png) {
  HttpTestResponse r = HttpTestResponse::text(png);
  r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("image/png")));
  return r;
}

}  // namespace zeb::test
