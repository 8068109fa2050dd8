// Where the watch party's backend is: its base URL and anonymous key, two
// settings of the key-value store over the values supplied with the installation.
#pragma once

#include <QString>
#include <QUrl>

namespace zeb {

struct PartyConfig {
  static inline const QString kUrlKey = QStringLiteral("party_backend_url");
  static inline const QString kAnonKeyKey = QStringLiteral("party_backend_anon_key");
  // The log's word when there is no backend: the installation values and the
  // store's members (cmake/README.md).
  static inline const QString kHowToConfigure = QStringLiteral(
      "Configura ZEB_PARTY_BACKEND_URL y ZEB_PARTY_BACKEND_ANON_KEY (valores de la instalación) "
      "o nimo.party_backend_url y nimo.party_backend_anon_key (store.json)");

  QString supabaseUrl;
  QString supabaseAnonKey;

  // The two settings from the opened key-value store, the installation's
  // values for what is missing.
  static PartyConfig fromStore();

  // No address, or one still holding the placeholder, counts as not configured.
  bool configured() const {
    return !supabaseUrl.isEmpty() && !supabaseUrl.contains(QStringLiteral("YOUR_PROJECT"));
  }
  // The base URL plus "/rest/v1".
  QUrl restUrl() const;
  // The same host with the matching websocket scheme, plus "/realtime/v1".
  QUrl realtimeUrl() const;
};

}  // namespace zeb
