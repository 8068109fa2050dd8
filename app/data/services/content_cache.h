// The content cache of addon answers.
#pragma once

#include "core/storage/local_storage.h"

#include <QObject>

namespace zeb {

class ContentCache : public QObject {
  Q_OBJECT
 public:
  static ContentCache& instance() {
    static ContentCache* cache = new ContentCache();
    return *cache;
  }
  LocalStorage* storage = nullptr;

 private:
  ContentCache() = default;
};

}  // namespace zeb
