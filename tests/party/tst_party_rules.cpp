// The party player's pure rules.
#include "party/party_rules.h"

#include <QTest>
#include <QTextLayout>

using namespace zeb;

namespace {

// Without a language the source counts as unlabelled, which is what the "-" entries of the table
// stand for.
StreamServer source(const QString& url, std::optional<QString> lang = std::nullopt) {
  StreamServer s;
  s.url = url;
  s.name = QStringLiteral("S");
  s.language = lang;
  return s;
}

}  // namespace

class TestPartyRules : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs rules() once per row. The kind column names the rule under test and so decides
  // how input is read: a URL for "kind", or a language and a list for "pick".
  void rules_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("m3u8 with a query") << "kind"
                                       << "http://h/a.m3u8?x=1"
                                       << "hls";
    // The path has no extension here, so only the query can tell the kind.
    QTest::newRow("type=hls") << "kind"
                              << "http://h/play?type=hls"
                              << "hls";
    QTest::newRow("ts path") << "kind"
                             << "http://h/a.ts"
                             << "ts";
    QTest::newRow("mpeg-ts") << "kind"
                             << "http://h/mpeg-ts/1"
                             << "ts";
    QTest::newRow("mp4") << "kind"
                         << "http://h/a.mp4"
                         << "other";
    // Room language, then the sources' languages ("-" none); the expected index.
    QTest::newRow("no language matches first") << "pick"
                                               << "es|-,es"
                                               << "0";
    QTest::newRow("latino first pass") << "pick"
                                       << "latino|español,latino"
                                       << "1";
    // No source spells the room's language the same way, yet the second is picked over plain
    // "español".
    QTest::newRow("lat-am second pass") << "pick"
                                        << "lat-am|español,latam"
                                        << "1";
    QTest::newRow("inglés finds en") << "pick"
                                     << "inglés|español,en"
                                     << "1";
    QTest::newRow("no wanted language") << "pick"
                                        << "|en,es"
                                        << "0";
    // Falls back to the first source, so the result is an index into the list and not -1.
    QTest::newRow("nothing matches") << "pick"
                                     << "fr|en,es"
                                     << "0";
  }
  void rules() {
    QFETCH(QString, kind);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    if (kind == "kind") {
      QCOMPARE(party::streamKind(source(input)), expected);
    } else {
      const QStringList parts = input.split('|');
      QList<StreamServer> list;
      // All sources share one URL and name, so only language and order can decide. For "es|-,es"
      // the list is an unlabelled source, then "es", and index 0 is expected: the unlabelled one
      // is not passed over for the later exact match.
      for (const QString& l : parts[1].split(','))
        list << source("http://h/x", l == "-" ? std::nullopt : std::optional<QString>(l));
      QCOMPARE(party::preferredSource(list, parts[0]), expected.toInt());
    }
  }

  // A member's text keeps its reordering to itself: in "¿Expulsar a …?" the
  // prompt stays on the left and its "?" is the line's last glyph on the
  // right, as Qt lays the line out; a text with nothing to reorder is shown
  // as it is.
  void isolatedTexts_data() {
    QTest::addColumn<QString>("name");
    // Whether isolated() has to change the name; false means it comes back identical.
    QTest::addColumn<bool>("set");
    QTest::newRow("plain") << QStringLiteral("Ana") << false;
    QTest::newRow("accents, digits and signs") << QStringLiteral("José_2 (¡yo!)") << false;
    QTest::newRow("right-to-left override") << QStringLiteral("\u202Eabc") << true;
    // U+2069 closes an isolate. Were the name merely wrapped in one, this character would end the
    // wrapper early and let the override reach the "?".
    QTest::newRow("override, then a stray pop") << QStringLiteral("\u2069\u202Eabc") << true;
    // The isolate opened here has no end of its own and could use up a wrapper's closing mark.
    QTest::newRow("an isolate left open") << QStringLiteral("\u2067abc 12") << true;
    QTest::newRow("an embedding left open") << QStringLiteral("\u202Babc") << true;
    QTest::newRow("Arabic and digits") << QStringLiteral("سارة 12") << true;
  }
  void isolatedTexts() {
    QFETCH(QString, name);
    QFETCH(bool, set);
    const QString shown = party::isolated(name);
    const QString line = QStringLiteral("¿Expulsar a ") + shown + QStringLiteral("?");
    QTextLayout layout(line, QFont());
    layout.beginLayout();
    QTextLine l = layout.createLine();
    // Wide enough that the single createLine() call takes the whole text without wrapping.
    l.setLineWidth(100000);
    layout.endLayout();
    // In right-to-left text a character's leading edge is its right one, so the smaller of the two
    // edges is the left side in either direction.
    auto left = [&](int i) {
      return std::min(l.cursorToX(i, QTextLine::Leading), l.cursorToX(i, QTextLine::Trailing));
    };
    const int mark = int(line.size()) - 1;
    for (int i = 0; i < mark; ++i) {
      if (line[i].category() == QChar::Other_Format) continue;  // the marks take no room
      QVERIFY2(left(i) < left(mark), qPrintable(QString::number(i)));
      // The prompt is 12 characters, indices 0 to 11, so i up to 10 compares each neighbouring
      // pair in it.
      if (i < 11) QVERIFY2(left(i) < left(i + 1), qPrintable(QString::number(i)));  // the prompt
    }
    QCOMPARE(shown != name, set);
  }
};

// Laying out text with a QFont needs the GUI application this macro creates.
QTEST_MAIN(TestPartyRules)
#include "tst_party_rules.moc"
