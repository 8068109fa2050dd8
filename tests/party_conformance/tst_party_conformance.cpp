// The backend's official JavaScript client, run in Node against the party
// backend: every request shape the party service sends, and realtime.
#include "support/party_backend_fixture.h"

#include <QProcess>
#include <QTest>

class TstPartyConformance : public QObject {
  Q_OBJECT
 private slots:
  void javascriptClient();
};

void TstPartyConformance::javascriptClient() {
  zeb::test::PartyBackendFixture backend;
  QVERIFY2(backend.ok(), qPrintable(backend.error()));
  const QString dir = qEnvironmentVariable("ZEB_PARTY_CONFORMANCE_DIR");
  QVERIFY2(!dir.isEmpty(), "ZEB_PARTY_CONFORMANCE_DIR is not set");
  QProcess node;
  node.setWorkingDirectory(dir);
  node.setProcessChannelMode(QProcess::MergedChannels);
  node.start(QStringLiteral("node"),
             {dir + QStringLiteral("/conformance.js"), backend.url(), backend.anonKey()});
  QVERIFY(node.waitForFinished(60000));
  const QByteArray out = node.readAll();
  QVERIFY2(node.exitStatus() == QProcess::NormalExit && node.exitCode() == 0, out.constData());
}

QTEST_GUILESS_MAIN(TstPartyConformance)
#include "tst_party_conformance.moc"
