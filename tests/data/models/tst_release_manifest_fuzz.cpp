// Random and truncated release manifests through the manifest reader and
// everything that reads its entry: nothing throws, and whatever comes out
// keeps the reader's promises.
#include "core/json/json.h"
#include "data/models/app_version_info.h"
#include "data/services/version_service.h"

#include <QRandomGenerator>
#include <QTest>

using namespace zeb;

namespace {

// Random objects take their names from this list alone, so generated values often land under names
// that the well-formed sample further down uses too, such as "apps" or "paquete_url", and reach
// past the first lookup.
const QStringList kKeys{"apps",
                        "app",
                        "version",
                        "parche",
                        "paquete_url",
                        "url_windows",
                        "url_exe",
                        "url_desktop",
                        "url_zip",
                        "url_apk_arm64",
                        "url_apk_armeabi",
                        "url_apk_x86",
                        "url_apk_universal",
                        "novedades",
                        "name",
                        "id"};

// One seeded engine feeds the draws here, so the same seed with the same order of calls repeats
// the same manifests. Adding a draw, or reordering a list it picks from, changes what an earlier
// seed replays.
class Gen {
 public:
  explicit Gen(quint32 seed) : rng_(seed) {}

  QVariant value(int depth) {
    // Past depth 3 the draw is limited to 0..5, which leaves out the list and object cases. That
    // bound ends the recursion: value(4) can return nothing but a scalar.
    switch (int(rng_.bounded(depth > 3 ? 6 : 8))) {
      case 0:
        return json::null();
      case 1:
        return rng_.bounded(2) == 1;
      case 2:
        // The full 64-bit pattern is taken as signed, so negative and very large integers turn up
        // as well.
        return qint64(rng_.generate64());
      case 3:
        return reals_[rng_.bounded(int(std::size(reals_)))];
      case 4:
      // Two case labels share the texts, which makes a string twice as likely as each other kind.
      case 5:
        return texts_[int(rng_.bounded(texts_.size()))];
      case 6: {
        QVariantList l;
        const int n = int(rng_.bounded(5));
        for (int i = 0; i < n; ++i) l.append(value(depth + 1));
        return l;
      }
      default:
        return object(depth + 1);
    }
  }
  // Up to seven inserts are made, but a name drawn twice replaces its earlier value, so the map
  // can hold fewer.
  QVariantMap object(int depth) {
    QVariantMap m;
    const int n = int(rng_.bounded(8));
    for (int i = 0; i < n; ++i) m.insert(kKeys[int(rng_.bounded(kKeys.size()))], value(depth));
    return m;
  }
  QVariantMap manifest() {
    QVariantMap m = object(1);
    // Three times in four "apps" becomes a proper list of zero to four entries, about one in five
    // of them of a random kind. Otherwise "apps" stays as object() left it: missing, or of some
    // arbitrary type.
    if (rng_.bounded(4) != 0) {
      QVariantList apps;
      const int n = int(rng_.bounded(5));
      for (int i = 0; i < n; ++i)
        apps.append(rng_.bounded(5) == 0 ? value(2) : QVariant(object(1)));
      m.insert(QStringLiteral("apps"), apps);
    }
    return m;
  }

 private:
  QRandomGenerator rng_;
  // 9.3e18 lies just past the qint64 maximum of about 9.22e18, and 1e300 far beyond it, so
  // careless conversion to an integer would show.
  static constexpr double reals_[] = {0.0, -0.0, 2.0, 0.1, -1.5, 1e300, 9.3e18, 1e-9};
  const QStringList texts_{"",
                           " ",
                           "desktop",
                           "Desktop",
                           " desktop",
                           "zebnimodes",
                           "0.1.2",
                           "0.1.3",
                           "v0.2",
                           "019",
                           "020",
                           "19",
                           "99999999999999999999999",
                           "1..2",
                           ".",
                           "a;b|c\nd",
                           "https://h/a.zip",
                           "  https://h/a.exe ",
                           "é-ü_ñ",
                           "\u0000"};
};

// Whatever an entry holds, its readers keep their shape.
QString checkEntry(const AppVersionInfo& info) {
  for (const auto& url :
       {info.arm64Url, info.armeabiUrl, info.x86Url, info.universalUrl, info.desktopUrl})
    if (url && (url->isEmpty() || *url != url->trimmed()))
      return QStringLiteral("untrimmed address");
  for (const QString& note : info.novedades)
    if (note.isEmpty() || note != note.trimmed()) return QStringLiteral("untrimmed note");
  // A newer version counts as an update for both values of the flag, a newer patch just when
  // patches is true.
  for (const bool patches : {false, true}) {
    const UpdateStatus s = VersionService::statusFor(info, patches);
    if (s.hasUpdate != (s.versionNewer || (patches && s.patchNewer)))
      return QStringLiteral("status");
  }
  // The results are dropped: these two calls are here to show that arbitrary text does not make
  // them throw.
  VersionService::compareParche(info.parche);
  VersionService::compareVersionNames(info.version, info.parche);
  const auto desktop = VersionService::resolveDesktopUrl(info);
  const auto choices = VersionService::availableAbis(info);
  // Equality here means a mismatch: an address with no package choices, or choices with no
  // address. The two must be present or absent together.
  if (desktop.has_value() == choices.isEmpty()) return QStringLiteral("address without package");
  return QString();
}

// An empty result means success, and that includes a body the reader turns down. Exceptions become
// text so that the caller can still report which input caused them.
QString run(const QByteArray& body) {
  try {
    const auto info = readReleaseManifest(body, "application/json");
    return info ? checkEntry(*info) : QString();
  } catch (const std::exception& e) {
    return QStringLiteral("threw: ") + QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("threw something");
  }
}

}  // namespace

class TstReleaseManifestFuzz : public QObject {
  Q_OBJECT
 private slots:
  void randomManifests() {
    // A failure names its seed; ZEB_FUZZ_SEED replays it.
    bool fixed = false;
    // An unset or non-numeric variable leaves fixed false, and a random seed is used.
    const quint32 given = qEnvironmentVariable("ZEB_FUZZ_SEED").toUInt(&fixed);
    const quint32 seed = fixed ? given : QRandomGenerator::global()->generate();
    // The generator lives across the rounds, so a replay has to start from the first round to
    // reach the failing one.
    Gen gen(seed);
    for (int round = 0; round < 3000; ++round) {
      const QByteArray body = json::write(gen.manifest());
      const QString err = run(body);
      QVERIFY2(err.isEmpty(),
               qPrintable(QStringLiteral("seed %1: %2 on %3").arg(seed).arg(err, body)));
    }
  }

  void truncatedManifests() {
    // The "mobile" entry comes first with version 9, so the 0.1.3 expected at the end proves that
    // the "Desktop" entry was picked, capital letter and all.
    const QByteArray sample =
        "{\"apps\":[{\"app\":\"mobile\",\"version\":\"9\"},{\"app\":\"Desktop\",\"version\":\"0.1."
        "3\","
        "\"parche\":\"020\",\"paquete_url\":{\"url_windows\":\" https://h/zebnimo.zip "
        "\",\"url_apk_arm64\":\"https://h/a.apk\"},"
        "\"novedades\":[\"Arreglos\",null,5,\" \"]}],\"extra\":{\"k\":[1,2.5,true]}}";
    int entries = 0;
    // The bound is inclusive, so the last pass reads the whole sample. The outer brace closes on
    // the final byte, which leaves each shorter cut as incomplete JSON.
    for (qsizetype n = 0; n <= sample.size(); ++n) {
      const QString err = run(sample.left(n));
      QVERIFY2(err.isEmpty(), qPrintable(err + QStringLiteral(" at ") + QString::number(n)));
      if (readReleaseManifest(sample.left(n), "application/json")) ++entries;
    }
    QCOMPARE(entries, 1);  // only the whole text is a manifest
    const auto whole = readReleaseManifest(sample, "application/json");
    QVERIFY(whole);
    QCOMPARE(whole->version, QStringLiteral("0.1.3"));
  }
};

QTEST_GUILESS_MAIN(TstReleaseManifestFuzz)
#include "tst_release_manifest_fuzz.moc"
