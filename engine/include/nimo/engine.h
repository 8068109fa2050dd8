// The engine as the application module and the plugins see it (C++ side of
// the embedding interface). One engine per process.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QQuickItem>

class QQmlEngine;
class QQuickWindow;
class QQuickItem;

namespace nimo {

class Messenger;

class __attribute__((visibility("default"))) Engine : public QObject {
  Q_OBJECT
 public:
  // The running engine, or nullptr (tests run the module's code without one).
  static Engine* current();

  QQmlEngine* qmlEngine() const { return qml_; }
  // The view: the window the module draws into.
  QQuickWindow* view() const { return view_; }
  // Absolute path of the asset folder.
  QString assetsPath() const { return assets_; }
  // Absolute path of the module file.
  QString modulePath() const { return module_; }
  QStringList arguments() const { return args_; }
  Messenger& messenger() const;

  // Makes `root` the content of the view (replacing any earlier content).
  void setRootItem(QQuickItem* root);
  QQuickItem* rootItem() const { return root_; }

  // Ends the event loop with `code`.
  void quit(int code);

  // False from the engine's start until the view has had content to show: a
  // hidden view's content is ready when the root item is set, laid out, and
  // says it is ready with a `readyToShow` property when it has one.
  bool readyToShow() const { return readyToShow_; }

 signals:
  void rootItemChanged();
  void readyToShowChanged();

 protected:
  Engine() = default;
  QQmlEngine* qml_ = nullptr;
  QQuickWindow* view_ = nullptr;
  QPointer<QQuickItem> root_;
  QString assets_;
  QString module_;
  QStringList args_;
  bool readyToShow_ = true;
};

// What a plugin receives when it registers.
class __attribute__((visibility("default"))) PluginRegistrar {
 public:
  PluginRegistrar(QString name, Engine* engine) : name_(std::move(name)), engine_(engine) {}
  const QString& name() const { return name_; }
  Engine* engine() const { return engine_; }
  QQuickWindow* view() const;
  Messenger& messenger() const;

 private:
  QString name_;
  Engine* engine_;
};

}  // namespace nimo

// The module's entry points are C symbols "nimo_entry_<name>"; the default
// name is "main".
using NimoEntryPoint = void (*)(int argc, const char** argv);
