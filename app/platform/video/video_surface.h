// Draws a VideoEngine's picture in Qt Quick through libmpv's OpenGL render
// API. The render context lives on the render thread: it is created there as
// soon as the surface has an engine and is shown, and freed there when the
// engine changes or the surface goes away; nothing here waits on the UI
// thread. Needs the scene graph on OpenGL.
#pragma once

#include "platform/video/video_engine.h"

#include <QColor>
#include <QPointer>
#include <QQuickFramebufferObject>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <mutex>

namespace zeb {

class VideoSurface : public QQuickFramebufferObject {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(zeb::VideoEngine* engine READ engine WRITE setEngine NOTIFY engineChanged)
  Q_PROPERTY(Fit fit READ fit WRITE setFit NOTIFY fitChanged)
  Q_PROPERTY(QColor fillColor READ fillColor WRITE setFillColor NOTIFY fillColorChanged)
  Q_PROPERTY(bool subtitlesVisible READ subtitlesVisible WRITE setSubtitlesVisible NOTIFY
                 subtitlesVisibleChanged)
  Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY hasFrameChanged)

 public:
  // Fit: the whole picture at its ratio, bars in the fill colour; Fill: the
  // area covered at the picture's ratio, overflow cropped; Stretch: the area
  // covered, ratio ignored.
  enum Fit { FitInside, Fill, Stretch };
  Q_ENUM(Fit)

  explicit VideoSurface(QQuickItem* parent = nullptr);
  ~VideoSurface() override;

  VideoEngine* engine() const { return m_engine; }
  void setEngine(VideoEngine* engine);
  Fit fit() const { return m_fit; }
  void setFit(Fit fit);
  QColor fillColor() const { return m_fillColor; }
  void setFillColor(const QColor& color);
  bool subtitlesVisible() const { return m_subtitlesVisible; }
  void setSubtitlesVisible(bool visible);
  // A video frame of the current engine has been drawn.
  bool hasFrame() const { return m_hasFrame; }

  Renderer* createRenderer() const override;

  // Shared with the renderer so that its callbacks reach this item only
  // while it exists.
  struct Link {
    std::mutex mutex;
    VideoSurface* item = nullptr;
  };

 signals:
  void engineChanged();
  void fitChanged();
  void fillColorChanged();
  void subtitlesVisibleChanged();
  void hasFrameChanged();

 private:
  friend class MpvRenderer;
  void onRenderContext(quintptr core, bool ready);
  void onFrame(quintptr core);
  void applyFit();
  void applyFillColor();
  void applySubtitles();
  void setHasFrame(bool has);

  QPointer<VideoEngine> m_engine;
  QMetaObject::Connection m_engineGone;
  Fit m_fit = FitInside;
  QColor m_fillColor = Qt::black;
  bool m_subtitlesVisible = true;
  bool m_hasFrame = false;
  std::shared_ptr<Link> m_link;
};

}  // namespace zeb
