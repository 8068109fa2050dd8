// Where the watch party's backend is: its base URL and anonymous key, two
// settings of the key-value store with the installation's defaults.
#pragma once

#include <QString>
#include <QUrl>

namespace zeb {

struct PartyConfig {
  static inline const QString kUrlKey = QStringLiteral("party_backend_url");
  static inline const QString kAnonKeyKey = QStringLiteral("party_backend_anon_key");
  static inline const QString kDefaultUrl = QStringLiteral("https://YOUR_PROJECT.supabase.co");
  static inline const QString kDefaultAnonKey = QStringLiteral("YOUR_ANON_KEY");

  QString supabaseUrl = kDefaultUrl;
  QString supabaseAnonKey = kDefaultAnonKey;

  // The two settings from the opened key-value store, defaults for what is missing.
  static PartyConfig fromStore();

  // An address still holding the placeholder counts as not configured.
  bool configured() const { return !supabaseUrl.contains(QStringLiteral("YOUR_PROJECT")); }
  // The base URL plus "/rest/v1".
  QUrl restUrl() const;
  // The same host with the matching websocket scheme, plus "/realtime/v1".
  QUrl realtimeUrl() const;
};

}  // namespace zeb
