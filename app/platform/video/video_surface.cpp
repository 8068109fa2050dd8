#include "platform/video/video_surface.h"

#include "core/log.h"
#include "platform/video/mpv_api.h"
#include "platform/video/mpv_core.h"
#include "platform/video/video_engine.h"

#include <QMatrix4x4>
#include <QOpenGLBuffer>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QQuickOpenGLUtils>
#include <QQuickWindow>
#include <QSGRenderNode>

#include <cmath>
#include <optional>

namespace zeb {

namespace {

// The texture (or, without one, the fill colour) over the surface's rect,
// premultiplied and scaled by the node's opacity.
const char* const kQuadVertex = R"(
attribute highp vec4 vertex;
attribute highp vec2 coord;
uniform highp mat4 matrix;
varying highp vec2 texCoord;
void main() {
  texCoord = coord;
  gl_Position = matrix * vertex;
})";

const char* const kQuadFragment = R"(
uniform sampler2D tex;
uniform lowp vec4 fill;
uniform lowp float textured;
uniform lowp float opacity;
varying highp vec2 texCoord;
void main() {
  gl_FragColor = mix(fill, texture2D(tex, texCoord), textured) * opacity;
})";

}  // namespace

// Lives on the render thread; owns the render context of one core.
class MpvRenderNode final : public QSGRenderNode {
 public:
  MpvRenderNode(std::shared_ptr<VideoSurface::Link> link, QQuickWindow* window)
      : m_link(std::move(link)) {
    // Direct: the scene's render thread, where the GL context is current.
    m_before = QObject::connect(window, &QQuickWindow::beforeRendering, [this] { beforeFrame(); });
    m_after = QObject::connect(window, &QQuickWindow::afterRendering, [this] { afterFrame(); });
  }

  ~MpvRenderNode() override {
    QObject::disconnect(m_before);
    QObject::disconnect(m_after);
    releaseGl();
    release();
  }

  // During the scene's synchronisation, with the UI thread waiting.
  void sync(VideoSurface* surface) {
    std::shared_ptr<MpvCore> core = surface->m_engine ? surface->m_engine->core() : nullptr;
    if (core != m_core) {
      release();
      m_core = std::move(core);
      m_failed = false;
    }
    m_fill = surface->m_fillColor;
    m_size = surface->size();
    if (QQuickWindow* w = surface->window()) {
      m_dpr = w->effectiveDevicePixelRatio();
      m_targetSize = (QSizeF(w->size()) * m_dpr).toSize();
    }
  }

  StateFlags changedStates() const override {
    return DepthState | StencilState | ScissorState | ColorState | BlendState | CullState |
           ViewportState | RenderTargetState;
  }
  // Not depth-aware: the scene paints in order around it, so what lies
  // over the picture is drawn after it.
  RenderingFlags flags() const override { return BoundedRectRendering; }
  QRectF rect() const override { return QRectF(QPointF(), m_size); }

  void releaseResources() override { releaseGl(); }

  // Qt 6.4 hands the node's matrix over for prepare() alone: in render() it
  // points at a variable that has gone.
  void prepare() override {
    m_matrix = *matrix();
    m_opacity = inheritedOpacity();
  }

  void render(const RenderState* state) override {
    m_drawn = true;
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context || m_size.isEmpty()) return;
    QOpenGLFunctions* gl = context->functions();
    GLint target = 0;
    gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
    // The scene's viewport: libmpv leaves its own behind.
    GLint viewport[4] = {0, 0, m_targetSize.width(), m_targetSize.height()};
    gl->glGetIntegerv(GL_VIEWPORT, viewport);
    const QMatrix4x4 toClip = *state->projectionMatrix() * m_matrix;
    const QRect pixels = pixelRect(toClip);
    // pixels.topLeft() is the rect's bottom-left corner in the frame.
    const bool direct =
        m_ctx && m_opacity >= 0.999 && !pixels.isEmpty() && pixels.topLeft() == QPoint(0, 0) &&
        GLuint(target) == context->defaultFramebufferObject() && !state->stencilEnabled() &&
        (!state->scissorEnabled() || state->scissorRect().contains(pixels));
    if (m_ctx && direct != m_direct) {
      m_direct = direct;
      logLine("Video", direct ? QStringLiteral("drawing into the window")
                              : QStringLiteral("drawing through a texture"));
    }
    QQuickOpenGLUtils::resetOpenGLState();
    if (direct) {
      // Bottom-left corner of the window's frame: libmpv's target is the
      // surface's rect exactly, cleared and drawn once.
      renderMpv(mpv_opengl_fbo{target, pixels.width(), pixels.height(), 0}, true);
    } else if (m_ctx) {
      const QSize size = pixels.isEmpty() ? (m_size * m_dpr).toSize() : pixels.size();
      if (!m_fbo || m_fbo->size() != size) {
        m_fbo = std::make_unique<QOpenGLFramebufferObject>(size);
        m_fboStale = true;
      }
      if (m_pending || m_fboStale)
        renderMpv(mpv_opengl_fbo{int(m_fbo->handle()), size.width(), size.height(), 0}, false);
      QQuickOpenGLUtils::resetOpenGLState();
    }
    gl->glBindFramebuffer(GL_FRAMEBUFFER, target);
    gl->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (!direct) drawQuad(gl, toClip, state, m_ctx ? m_fbo.get() : nullptr);
    QQuickOpenGLUtils::resetOpenGLState();
    gl->glBindFramebuffer(GL_FRAMEBUFFER, target);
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

  // The surface's rect in the target's pixels, bottom-left origin; empty
  // when the surface is turned or mirrored.
  QRect pixelRect(const QMatrix4x4& toClip) const {
    if (std::abs(toClip(0, 1)) > 1e-6f || std::abs(toClip(1, 0)) > 1e-6f) return {};
    const QPointF a = toClip.map(QPointF(0, 0));
    const QPointF b = toClip.map(QPointF(m_size.width(), m_size.height()));
    if (b.x() <= a.x() || b.y() >= a.y()) return {};
    const auto px = [&](double ndc, int extent) {
      return int(std::lround((ndc + 1) / 2 * extent));
    };
    const int x0 = px(a.x(), m_targetSize.width()), x1 = px(b.x(), m_targetSize.width());
    const int y0 = px(b.y(), m_targetSize.height()), y1 = px(a.y(), m_targetSize.height());
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
  }

  void beforeFrame() {
    m_drawn = false;
    if (m_core && !m_ctx && !m_failed) create();
    if (m_ctx && (m_core->api().render_context_update(m_ctx) & MPV_RENDER_UPDATE_FRAME))
      m_pending = true;
  }

  void afterFrame() {
    if (!m_ctx || !m_pending || m_drawn) return;
    // Not drawn this frame (hidden, transparent): libmpv's frame is taken
    // all the same, so playback never waits for it.
    int skip = 1;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SKIP_RENDERING, &skip},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    m_core->api().render_context_render(m_ctx, params);
    m_pending = false;
    m_held = true;
    m_fboStale = true;
  }

  void renderMpv(mpv_opengl_fbo target, bool flip) {
    int flipY = flip ? 1 : 0;
    // Never let libmpv hold the render thread until a frame's display time.
    int block = 0;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &target},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                 {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &block},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    m_core->api().render_context_render(m_ctx, params);
    m_fboStale = flip;
    // A frame taken without drawing it is drawn again now: the picture shows.
    if ((m_pending || m_held) && !m_framePosted) {
      m_framePosted = true;
      post(true);
    }
    m_held = m_held || m_pending;
    m_pending = false;
  }

  // The texture, or the fill colour without one, over the surface's rect.
  void drawQuad(QOpenGLFunctions* gl, const QMatrix4x4& toClip, const RenderState* state,
                QOpenGLFramebufferObject* fbo) {
    if (!m_program && !m_programFailed) {
      m_program = std::make_unique<QOpenGLShaderProgram>();
      m_program->addShaderFromSourceCode(QOpenGLShader::Vertex, kQuadVertex);
      m_program->addShaderFromSourceCode(QOpenGLShader::Fragment, kQuadFragment);
      m_program->bindAttributeLocation("vertex", 0);
      m_program->bindAttributeLocation("coord", 1);
      if (!m_program->link()) {
        logWarning("Video", QStringLiteral("quad program: %1").arg(m_program->log()));
        m_program.reset();
        m_programFailed = true;
        return;
      }
      m_vertices = std::make_unique<QOpenGLBuffer>(QOpenGLBuffer::VertexBuffer);
      m_vertices->create();
    }
    if (!m_program) return;
    const float w = float(m_size.width()), h = float(m_size.height());
    // The texture's first row is the picture's top.
    const float quad[] = {0, 0, 0, 0, w, 0, 1, 0, 0, h, 0, 1, w, h, 1, 1};
    m_vertices->bind();
    m_vertices->allocate(quad, sizeof(quad));
    m_program->bind();
    m_program->setUniformValue("matrix", toClip);
    m_program->setUniformValue("tex", 0);
    m_program->setUniformValue("textured", fbo ? 1.0f : 0.0f);
    m_program->setUniformValue("opacity", float(m_opacity));
    const QColor c = m_fill;
    m_program->setUniformValue(
        "fill", QVector4D(float(c.redF() * c.alphaF()), float(c.greenF() * c.alphaF()),
                          float(c.blueF() * c.alphaF()), float(c.alphaF())));
    m_program->enableAttributeArray(0);
    m_program->enableAttributeArray(1);
    m_program->setAttributeBuffer(0, GL_FLOAT, 0, 2, 4 * sizeof(float));
    m_program->setAttributeBuffer(1, GL_FLOAT, 2 * sizeof(float), 2, 4 * sizeof(float));
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, fbo ? fbo->texture() : 0);
    if (fbo) {
      gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    if (state->scissorEnabled()) {
      gl->glEnable(GL_SCISSOR_TEST);
      const QRect s = state->scissorRect();
      gl->glScissor(s.x(), s.y(), s.width(), s.height());
    }
    if (state->stencilEnabled()) {
      gl->glEnable(GL_STENCIL_TEST);
      gl->glStencilFunc(GL_EQUAL, state->stencilValue(), 0xff);
      gl->glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    }
    const bool opaque = m_opacity >= 0.999 && (fbo || c.alpha() == 255);
    if (!opaque) {
      gl->glEnable(GL_BLEND);
      gl->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
    gl->glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    m_program->disableAttributeArray(0);
    m_program->disableAttributeArray(1);
    m_program->release();
    m_vertices->release();
  }

  void create() {
    const MpvApi& api = m_core->api();
    mpv_opengl_init_params gl{&MpvRenderNode::procAddress, nullptr};
    const char* type = MPV_RENDER_API_TYPE_OPENGL;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(type)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    const int rc = api.render_context_create(&m_ctx, m_core->handle(), params);
    QQuickOpenGLUtils::resetOpenGLState();
    if (rc < 0) {
      m_ctx = nullptr;
      m_failed = true;
      logWarning("Video",
                 QStringLiteral("render context: %1").arg(QString::fromUtf8(api.error_string(rc))));
      return;
    }
    api.render_context_set_update_callback(m_ctx, &MpvRenderNode::onUpdate, m_link.get());
    m_framePosted = false;
    m_pending = false;
    m_held = false;
    m_fboStale = true;
    post(false);
  }

  void release() {
    if (m_ctx) {
      const MpvApi& api = m_core->api();
      api.render_context_set_update_callback(m_ctx, nullptr, nullptr);
      api.render_context_free(m_ctx);
      m_ctx = nullptr;
    }
    m_pending = false;
    m_held = false;
    // The core may be destroyed now that no render context refers to it.
    m_core.reset();
  }

  void releaseGl() {
    m_fbo.reset();
    m_vertices.reset();
    m_program.reset();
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
  QMetaObject::Connection m_before, m_after;
  std::shared_ptr<MpvCore> m_core;
  mpv_render_context* m_ctx = nullptr;
  bool m_failed = false;
  bool m_framePosted = false;
  bool m_pending = false;        // libmpv has a frame not yet taken
  bool m_held = false;           // libmpv holds a frame it has handed over
  bool m_drawn = false;          // render() ran in this frame
  std::optional<bool> m_direct;  // the way of the last frame drawn, for the log
  bool m_fboStale = true;        // the texture lacks libmpv's current frame
  QColor m_fill = Qt::black;
  QMatrix4x4 m_matrix;
  qreal m_opacity = 1;
  QSizeF m_size;
  QSize m_targetSize;  // the window's frame, in pixels
  qreal m_dpr = 1;
  std::unique_ptr<QOpenGLFramebufferObject> m_fbo;
  std::unique_ptr<QOpenGLShaderProgram> m_program;
  std::unique_ptr<QOpenGLBuffer> m_vertices;
  bool m_programFailed = false;
};

VideoSurface::VideoSurface(QQuickItem* parent)
    : QQuickItem(parent), m_link(std::make_shared<Link>()) {
  setFlag(ItemHasContents);
  m_link->item = this;
}

VideoSurface::~VideoSurface() {
  {
    std::lock_guard lock(m_link->mutex);
    m_link->item = nullptr;
  }
  if (m_engine) m_engine->surfaceBound(false);
}

QSGNode* VideoSurface::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<MpvRenderNode*>(old);
  if (!node) node = new MpvRenderNode(m_link, window());
  node->sync(this);
  node->markDirty(QSGNode::DirtyMaterial);
  return node;
}

void VideoSurface::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickItem::geometryChange(now, before);
  if (now.size() != before.size()) update();
}

void VideoSurface::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  if (change != ItemSceneChange) return;
  for (auto& c : m_windowResized) disconnect(c);
  // The node places the picture in the window's pixels.
  if (QQuickWindow* w = data.window) {
    m_windowResized[0] = connect(w, &QWindow::widthChanged, this, &QQuickItem::update);
    m_windowResized[1] = connect(w, &QWindow::heightChanged, this, &QQuickItem::update);
  }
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
