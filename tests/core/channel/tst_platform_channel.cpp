// A platform channel's two ways to call: `invoke` throws a failed call's
// error, `call` hands it back; both see the same answers.
#include "core/platform_channel.h"
#include "nimo/messenger.h"
#include "support/run_task.h"

#include <QtTest>

using namespace zeb;

class TestPlatformChannel : public QObject {
  Q_OBJECT

 private slots:
  // The messenger is shared by the whole process, so the handler is taken off after each row; an
  // empty one removes it.
  void cleanup() { nimo::Messenger::instance().setHandler(QStringLiteral("test/echo"), {}); }

  void bothWaysGiveTheSameAnswer_data() {
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariant>("value");  // invalid: the call fails
    QTest::addColumn<QString>("error");
    QTest::newRow("answered") << "test/echo"
                              << "echo" << QVariant(QStringLiteral("hola")) << "";
    QTest::newRow("refused by the handler")
        << "test/echo"
        << "refuse" << QVariant()
        << "PlatformException(unavailable, the desktop has no notification area)";
    // No handler is ever set for this channel, so the error and its text come from the messenger
    // itself.
    QTest::newRow("nobody handles the channel")
        << "test/nobody"
        << "hide" << QVariant()
        << "PlatformException(missing-handler, No implementation found for method hide on "
           "channel test/nobody)";
  }
  void bothWaysGiveTheSameAnswer() {
    QFETCH(QString, channel);
    QFETCH(QString, method);
    QFETCH(QVariant, value);
    QFETCH(QString, error);
    // Set for every row, so the last one also shows that a handler serves only its own channel.
    nimo::Messenger::instance().setHandler(
        QStringLiteral("test/echo"),
        [](const nimo::MethodCall& c, std::shared_ptr<nimo::MethodResult> r) {
          if (c.method == QLatin1String("echo"))
            r->success(c.arguments);
          else
            r->error(QStringLiteral("unavailable"),
                     QStringLiteral("the desktop has no notification area"));
        });
    const PlatformChannel ch(channel);

    // Both parts are compared, so a failed call must also come back without a value.
    const ChannelOutcome out = test::runTask(ch.call(method, QStringLiteral("hola")));
    QCOMPARE(out.error ? QString::fromUtf8(out.error->what()) : QString(), error);
    QCOMPARE(out.value, value);

    try {
      const QVariant got = test::runTask(ch.invoke(method, QStringLiteral("hola")));
      // Reached only if invoke returned, which a row that expects an error must not do.
      QVERIFY2(error.isEmpty(), "invoke answered a failed call");
      QCOMPARE(got, value);
    } catch (const ChannelError& e) {
      // An answered row that throws fails here, as it expects no error.
      QCOMPARE(QString::fromUtf8(e.what()), error);
    }
  }
};

// Queued calls need an application's event loop but no display.
QTEST_GUILESS_MAIN(TestPlatformChannel)
#include "tst_platform_channel.moc"
