// A network of the test process's own: a network namespace with only its
// loopback up (no route leads out, so nothing a test sends can leave the
// machine) and, in a mount namespace of its own, an /etc/hosts of the
// test's making, so names resolve to whatever addresses a test needs.
//
//   int main(...) { const bool isolated = zeb::test::enterPrivateNetwork({...}); ... }
#pragma once

#include <QPair>
#include <QString>
#include <QList>

namespace zeb::test {

// Moves the process into both namespaces; call first thing in main, before
// any thread exists. `hosts` are (address, name) lines added to localhost's.
// False when the system refuses (not root): the process stays where it was.
bool enterPrivateNetwork(const QList<QPair<QString, QString>>& hosts);

}  // namespace zeb::test
