#include "platform/video/video_surface.h"

#include "core/log.h"
#include "platform/video/mpv_api.h"
#include "platform/video/mpv_core.h"
#include "platform/video/video_engine.h"

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQuickOpenGLUtils>
#include <QQuickWindow>

namespace zeb {

// Lives on the render thread; owns the render context of one core.
class MpvRenderer : public QQuickFramebufferObject::Renderer {
 public:
  explicit MpvRenderer(std::shared_ptr<VideoSurface::Link> link) : m_link(std::move(link)) {}
  ~MpvRenderer() override { release(); }

  void synchronize(QQuickFramebufferObject* item) override {
    auto* surface = static_cast<VideoSurface*>(item);
    std::shared_ptr<MpvCore> core = surface->m_engine ? surface->m_engine->core() : nullptr;
    if (core != m_core) {
      release();
      m_core = std::move(core);
      m_failed = false;
    }
    m_clear = surface->m_fillColor;
  }

  void render() override {
    if (m_core && !m_ctx && !m_failed) create();
    QOpenGLFramebufferObject* fbo = framebufferObject();
    if (!m_ctx) {
      QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
      gl->glClearColor(m_clear.redF(), m_clear.greenF(), m_clear.blueF(), m_clear.alphaF());
      gl->glClear(GL_COLOR_BUFFER_BIT);
      return;
    }
    const MpvApi& api = m_core->api();
    const bool frame = (api.render_context_update(m_ctx) & MPV_RENDER_UPDATE_FRAME) != 0;
    mpv_opengl_fbo target{int(fbo->handle()), fbo->width(), fbo->height(), 0};
    int flipY = 0;
    // Never let libmpv hold the render thread until a frame's display time.
    int block = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &target},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    api.render_context_render(m_ctx, params);
    QQuickOpenGLUtils::resetOpenGLState();
    if (frame && !m_framePosted) {
      m_framePosted = true;
      post(true);
    }
  }

  QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override {
    return new QOpenGLFramebufferObject(size);
  }

 private:
  static void* procAddress(void*, const char* name) {
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    return gl ? reinterpret_cast<void*>(gl->getProcAddress(name)) : nullptr;
  }

  static void onUpdate(void* ctx) {
    // libmpv thread: only ask the item for another frame.
    auto* link = static_cast<VideoSurface::Link*>(ctx);
    std::lock_guard lock(link->mutex);
    if (VideoSurface* item = link->item)
      QMetaObject::invokeMethod(
          item, [item] { item->update(); }, Qt::QueuedConnection);
  }

  void create() {
    const MpvApi& api = m_core->api();
    mpv_opengl_init_params gl{&MpvRenderer::procAddress, nullptr};
    const char* type = MPV_RENDER_API_TYPE_OPENGL;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(type)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    const int rc = api.render_context_create(&m_ctx, m_core->handle(), params);
    if (rc < 0) {
      m_ctx = nullptr;
      m_failed = true;
      logWarning("Video",
                 QStringLiteral("render context: %1").arg(QString::fromUtf8(api.error_string(rc))));
      return;
    }
    api.render_context_set_update_callback(m_ctx, &MpvRenderer::onUpdate, m_link.get());
    m_framePosted = false;
    post(false);
  }

  void release() {
    if (m_ctx) {
      const MpvApi& api = m_core->api();
      api.render_context_set_update_callback(m_ctx, nullptr, nullptr);
      api.render_context_free(m_ctx);
      m_ctx = nullptr;
    }
    // The core may be destroyed now that no render context refers to it.
    m_core.reset();
  }

  // Render thread -> UI thread; dropped when the item is gone by then.
  void post(bool frame) {
    const quintptr id = quintptr(m_core.get());
    std::lock_guard lock(m_link->mutex);
    VideoSurface* item = m_link->item;
    if (!item) return;
    if (frame)
      QMetaObject::invokeMethod(
          item, [item, id] { item->onFrame(id); }, Qt::QueuedConnection);
    else
      QMetaObject::invokeMethod(
          item, [item, id] { item->onRenderContext(id, true); }, Qt::QueuedConnection);
  }

  std::shared_ptr<VideoSurface::Link> m_link;
  std::shared_ptr<MpvCore> m_core;
  mpv_render_context* m_ctx = nullptr;
  bool m_failed = false;
  bool m_framePosted = false;
  QColor m_clear = Qt::black;
};

VideoSurface::VideoSurface(QQuickItem* parent)
    : QQuickFramebufferObject(parent), m_link(std::make_shared<Link>()) {
  m_link->item = this;
}

VideoSurface::~VideoSurface() {
  {
    std::lock_guard lock(m_link->mutex);
    m_link->item = nullptr;
  }
  if (m_engine) m_engine->surfaceBound(false);
}

QQuickFramebufferObject::Renderer* VideoSurface::createRenderer() const {
  return new MpvRenderer(m_link);
}

void VideoSurface::setEngine(VideoEngine* engine) {
  if (engine == m_engine) return;
  if (m_engine) {
    disconnect(m_engineGone);
    m_engine->surfaceBound(false);
  }
  m_engine = engine;
  setHasFrame(false);
  if (m_engine) {
    m_engine->surfaceBound(true);
    // A gone engine must release its render context soon: sync again.
    m_engineGone = connect(m_engine, &QObject::destroyed, this, [this] {
      setHasFrame(false);
      update();
    });
    applyFit();
    applyFillColor();
    if (!m_subtitlesVisible) applySubtitles();
  }
  update();
  emit engineChanged();
}

void VideoSurface::setFit(Fit fit) {
  if (fit == m_fit) return;
  m_fit = fit;
  applyFit();
  emit fitChanged();
}

void VideoSurface::setFillColor(const QColor& color) {
  if (color == m_fillColor) return;
  m_fillColor = color;
  applyFillColor();
  update();
  emit fillColorChanged();
}

void VideoSurface::setSubtitlesVisible(bool visible) {
  if (visible == m_subtitlesVisible) return;
  m_subtitlesVisible = visible;
  applySubtitles();
  emit subtitlesVisibleChanged();
}

void VideoSurface::applyFit() {
  if (!m_engine) return;
  // Failures only leave the previous rule in place.
  auto a = m_engine->writeProperty(QStringLiteral("keepaspect"),
                                   m_fit == Stretch ? QStringLiteral("no") : QStringLiteral("yes"));
  auto b = m_engine->writeProperty(QStringLiteral("panscan"),
                                   m_fit == Fill ? QStringLiteral("1.0") : QStringLiteral("0.0"));
}

void VideoSurface::applyFillColor() {
  if (!m_engine) return;
  auto t = m_engine->writeProperty(QStringLiteral("background"), m_fillColor.name(QColor::HexArgb));
}

void VideoSurface::applySubtitles() {
  if (!m_engine) return;
  auto t =
      m_engine->writeProperty(QStringLiteral("sub-visibility"),
                              m_subtitlesVisible ? QStringLiteral("yes") : QStringLiteral("no"));
}

void VideoSurface::onRenderContext(quintptr core, bool ready) {
  if (!m_engine || quintptr(m_engine->core().get()) != core) return;
  m_engine->setVideoOutputReady(ready);
}

void VideoSurface::onFrame(quintptr core) {
  if (!m_engine || quintptr(m_engine->core().get()) != core) return;
  setHasFrame(true);
}

void VideoSurface::setHasFrame(bool has) {
  if (has == m_hasFrame) return;
  m_hasFrame = has;
  emit hasFrameChanged();
}

}  // namespace zeb
