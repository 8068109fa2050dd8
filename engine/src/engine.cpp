// The embedding interface implemented over Qt Quick.
#include "nimo_engine.h"

#include "nimo/engine.h"
#include "nimo/messenger.h"
#include "library_preload.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <QMetaProperty>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <clocale>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace nimo {

namespace {
Engine* g_current = nullptr;

LibraryPreload& preload() {
  static LibraryPreload p(LibraryPreload::defaultListFile());
  return p;
}

// Fontconfig calls bitmap-only colour fonts (the emoji) not antialiased. Qt
// 6.4 then asks FreeType for a 1-bit mask of such a glyph wherever it wants
// a mask rather than the colour picture (styled text: Raised, Outline,
// Sunken), sizes the buffer for 1 bit a pixel and copies the 8-bit bitmap
// FreeType returns into it: a heap overflow on the render thread. With
// antialiasing the mask is 8-bit, sized for what is copied. Drawn as colour
// pictures, as everywhere else, nothing changes.
void antialiasColourFonts() {
  static const char kRule[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="font">
    <test name="color"><bool>true</bool></test>
    <edit name="antialias" mode="assign"><bool>true</bool></edit>
  </match>
</fontconfig>)";
  if (!FcInit() || !FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(),
                                                   reinterpret_cast<const FcChar8*>(kRule), FcTrue))
    std::fputs("[engine] colour fonts keep fontconfig's antialias setting\n", stderr);
}

void ensureApplication() {
  if (QCoreApplication::instance()) return;
  // The scene graph runs on OpenGL so the video surface can draw through
  // libmpv's OpenGL render API.
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  // No texture atlas: Qt would put every small picture into one shared
  // texture (at least 512x512, 1 MB, made with the first icon), but the
  // module draws its pictures through a rounded-corner shader, which needs
  // a texture of the picture's own and so copies each one back out of it.
  if (!qEnvironmentVariableIsSet("QSG_ATLAS_SIZE_LIMIT")) qputenv("QSG_ATLAS_SIZE_LIMIT", "1");
  // Before Qt reads its first font.
  antialiasColourFonts();
  static int argc = 1;
  static char name[] = "zebnimo";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);
  // QApplication adopted the user's locale (setlocale(LC_ALL, "")); numbers
  // are read and written with a decimal point whatever it says.
  std::setlocale(LC_NUMERIC, "C");
}

QString resolveAgainstProgram(const char* path) {
  if (!path || !*path) return {};
  QString p = QString::fromUtf8(path);
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (QDir::isAbsolutePath(p)) return QDir::cleanPath(p);
  return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') + p);
}
}  // namespace

Engine* Engine::current() { return g_current; }

Messenger& Engine::messenger() const { return Messenger::instance(); }

void Engine::setRootItem(QQuickItem* root) {
  if (root_ == root) return;
  if (root_) root_->setParentItem(nullptr);
  root_ = root;
  if (root) {
    root->setParentItem(view_->contentItem());
    // Fill the window, following its size.
    auto fit = [this]() {
      if (root_) root_->setSize(view_->contentItem()->size());
    };
    QObject::connect(view_->contentItem(), &QQuickItem::widthChanged, root, fit);
    QObject::connect(view_->contentItem(), &QQuickItem::heightChanged, root, fit);
    fit();
  }
  emit rootItemChanged();
}

void Engine::quit(int code) { QCoreApplication::exit(code); }

QQuickWindow* PluginRegistrar::view() const { return engine_ ? engine_->view() : nullptr; }
Messenger& PluginRegistrar::messenger() const { return Messenger::instance(); }

class EngineImpl final : public Engine {
 public:
  EngineImpl(int width, int height, const NimoEngineProject& project) {
    assets_ = resolveAgainstProgram(project.assets_path);
    module_ = resolveAgainstProgram(project.module_path);
    for (int i = 0; i < project.entrypoint_argc; ++i)
      args_ << QString::fromUtf8(project.entrypoint_argv[i] ? project.entrypoint_argv[i] : "");
    entry_ = (project.entrypoint && *project.entrypoint) ? project.entrypoint : "main";

    readyToShow_ = false;
    qml_ = new QQmlEngine(this);
    view_ = new QQuickWindow();
    view_->setTitle(QStringLiteral(" "));
    view_->resize(width, height);
    view_->setColor(QColor(0x0B, 0x0D, 0x10));
    // Without it an asynchronous Loader or delegate is made in one go as
    // soon as its file is ready, whatever frame that falls in.
    qml_->setIncubationController(view_->incubationController());
    connect(this, &Engine::rootItemChanged, this, &EngineImpl::arm);
    // What this start loaded for its first frame, for the next one.
    auto recorded = std::make_shared<QMetaObject::Connection>();
    *recorded = connect(
        view_, &QQuickWindow::frameSwapped, this,
        [recorded]() {
          disconnect(*recorded);
          preload().record();
        },
        Qt::QueuedConnection);
  }

  ~EngineImpl() override {
    if (g_current == this) g_current = nullptr;
    if (root_) delete root_.data();
    delete view_;
  }

  // Loads the module and runs its entry point; false when either is missing.
  bool start() {
    g_current = this;
    library_ = std::make_unique<QLibrary>(module_);
    if (!library_->load()) {
      std::fprintf(stderr, "[engine] cannot load %s: %s\n", qPrintable(module_),
                   qPrintable(library_->errorString()));
      return false;
    }
    const QByteArray symbol = "nimo_entry_" + entry_;
    auto entry = reinterpret_cast<NimoEntryPoint>(library_->resolve(symbol.constData()));
    if (!entry) {
      std::fprintf(stderr, "[engine] %s has no entry point %s\n", qPrintable(module_),
                   symbol.constData());
      return false;
    }
    std::vector<QByteArray> utf8;
    std::vector<const char*> argv;
    for (const QString& a : args_) utf8.push_back(a.toUtf8());
    for (const QByteArray& a : utf8) argv.push_back(a.constData());
    argv.push_back(nullptr);
    entry(static_cast<int>(utf8.size()), argv.data());
    return true;
  }

  void setNextFrameCallback(NimoFrameCallback cb, void* user) {
    callback_ = cb;
    callbackUser_ = user;
    arm();
  }

  PluginRegistrar* registrar(const QString& name) {
    auto& slot = registrars_[name];
    if (!slot) slot = std::make_unique<PluginRegistrar>(name, this);
    return slot.get();
  }

 private:
  void arm() {
    if (!callback_ || armed_) return;
    if (view_->isExposed()) {
      armed_ = true;
      auto conn = std::make_shared<QMetaObject::Connection>();
      *conn = connect(view_, &QQuickWindow::frameSwapped, this, [this, conn]() {
        disconnect(*conn);
        fire();
      });
      view_->update();
    } else if (root_) {
      // A hidden window renders nothing; the frame is ready once the scene
      // has its content and one turn of the loop has laid it out. A root
      // with a `readyToShow` property says when it has its content.
      if (!rootReady()) return;
      armed_ = true;
      QTimer::singleShot(0, this, [this]() { fire(); });
    }
  }

  // False while the root says it is not ready to show, watching for when it is.
  bool rootReady() {
    const QMetaObject* meta = root_->metaObject();
    const int index = meta->indexOfProperty("readyToShow");
    if (index < 0) return true;
    const QMetaProperty ready = meta->property(index);
    if (ready.read(root_).toBool()) return true;
    if (watched_ != root_ && ready.hasNotifySignal()) {
      watched_ = root_;
      // A timer's slot, so the check runs from the loop, not inside the
      // binding update that changed the property.
      if (!recheck_) {
        recheck_ = new QTimer(this);
        recheck_->setSingleShot(true);
        recheck_->setInterval(0);
        connect(recheck_, &QTimer::timeout, this, &EngineImpl::arm);
      }
      const QMetaObject& timer = QTimer::staticMetaObject;
      QObject::connect(root_, ready.notifySignal(), recheck_,
                       timer.method(timer.indexOfSlot("start()")));
    }
    return false;
  }

  void fire() {
    armed_ = false;
    if (!readyToShow_) {
      readyToShow_ = true;
      emit readyToShowChanged();
    }
    auto cb = callback_;
    void* user = callbackUser_;
    callback_ = nullptr;
    if (cb) cb(user);
  }

  QByteArray entry_;
  std::unique_ptr<QLibrary> library_;
  NimoFrameCallback callback_ = nullptr;
  void* callbackUser_ = nullptr;
  bool armed_ = false;
  QPointer<QQuickItem> watched_;
  QTimer* recheck_ = nullptr;
  std::map<QString, std::unique_ptr<PluginRegistrar>> registrars_;
};

}  // namespace nimo

struct NimoViewController_ {
  nimo::EngineImpl* engine = nullptr;
};

static nimo::EngineImpl* engineOf(NimoEngineRef e) {
  return reinterpret_cast<nimo::EngineImpl*>(e);
}

extern "C" {

NimoViewControllerRef NimoViewControllerCreate(int width, int height,
                                               const NimoEngineProject* project) {
  if (!project) return nullptr;
  nimo::preload().start();
  nimo::ensureApplication();
  auto* controller = new NimoViewController_();
  auto* engine = new nimo::EngineImpl(width, height, *project);
  if (engine->start()) {
    controller->engine = engine;
  } else {
    delete engine;
  }
  return controller;
}

void NimoViewControllerDestroy(NimoViewControllerRef controller) {
  if (!controller) return;
  delete controller->engine;
  delete controller;
}

NimoEngineRef NimoViewControllerGetEngine(NimoViewControllerRef controller) {
  return controller ? reinterpret_cast<NimoEngineRef>(controller->engine) : nullptr;
}

NimoViewRef NimoViewControllerGetView(NimoViewControllerRef controller) {
  if (!controller || !controller->engine) return nullptr;
  return reinterpret_cast<NimoViewRef>(controller->engine->view());
}

void NimoViewControllerForceRedraw(NimoViewControllerRef controller) {
  if (controller && controller->engine) controller->engine->view()->update();
}

int NimoViewControllerHandleTopLevelWindowProc(NimoViewControllerRef, void*, unsigned int,
                                               uintptr_t, intptr_t, intptr_t*) {
  return 0;  // Qt owns its window's messages on this platform.
}

void* NimoViewGetNativeWindow(NimoViewRef view) {
  if (!view) return nullptr;
  return reinterpret_cast<void*>(reinterpret_cast<QQuickWindow*>(view)->winId());
}

void NimoViewShow(NimoViewRef view) {
  if (!view) return;
  auto* window = reinterpret_cast<QQuickWindow*>(view);
  window->show();
  window->requestActivate();
}

void NimoEngineReloadSystemFonts(NimoEngineRef) {
  // Qt picks up fontconfig changes itself.
}

void NimoEngineSetNextFrameCallback(NimoEngineRef engine, NimoFrameCallback callback,
                                    void* user_data) {
  if (engine) engineOf(engine)->setNextFrameCallback(callback, user_data);
}

NimoPluginRegistrarRef NimoEngineGetPluginRegistrarForPlugin(NimoEngineRef engine,
                                                             const char* plugin_name) {
  if (!engine || !plugin_name) return nullptr;
  return reinterpret_cast<NimoPluginRegistrarRef>(
      engineOf(engine)->registrar(QString::fromUtf8(plugin_name)));
}

unsigned int NimoDesktopGetDpiForMonitor(void*) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app || !QGuiApplication::primaryScreen()) return 96;
  QScreen* s = QGuiApplication::primaryScreen();
  return static_cast<unsigned int>(qRound(s->logicalDotsPerInch() * s->devicePixelRatio()));
}

void NimoEngineResyncOutputStreams(void) {
  std::fflush(stdout);
  std::fflush(stderr);
}

int NimoEngineRunEventLoop(NimoEngineRef) { return QCoreApplication::exec(); }

}  // extern "C"
