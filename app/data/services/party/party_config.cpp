/*
 * Builds the party backend's configuration, each stored setting taking the place of its
 * installation value, and derives the REST and websocket addresses from the one base URL.
 */
#include "data/services/party/party_config.h"

#include "core/installation_values.h"
#include "core/storage/key_value_store.h"

namespace zeb {

namespace {

// All trailing slashes go first, so "base//" with "/rest/v1" gives "base/rest/v1".
QUrl withPath(QString base, const QString& tail) {
  while (base.endsWith(u'/')) base.chop(1);
  return QUrl(base + tail);
}

}  // namespace

PartyConfig PartyConfig::fromStore() {
  PartyConfig c{InstallationValues::get().partyBackendUrl,
                InstallationValues::get().partyBackendAnonKey};
  const KeyValueStore& store = KeyValueStore::instance();
  // A store that is not open yet is no error: the installation's values stand.
  if (!store.isOpen()) return c;
  // A blank setting counts as missing.
  if (const auto url = store.getString(kUrlKey); url && !url->trimmed().isEmpty())
    c.supabaseUrl = url->trimmed();
  if (const auto key = store.getString(kAnonKeyKey); key && !key->trimmed().isEmpty())
    c.supabaseAnonKey = key->trimmed();
  return c;
}

QUrl PartyConfig::restUrl() const { return withPath(supabaseUrl, QStringLiteral("/rest/v1")); }

QUrl PartyConfig::realtimeUrl() const {
  QUrl u = withPath(supabaseUrl, QStringLiteral("/realtime/v1"));
  u.setScheme(u.scheme() == QStringLiteral("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
  return u;
}

}  // namespace zeb
