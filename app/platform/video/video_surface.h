// Draws a VideoEngine's picture in Qt Quick through libmpv's OpenGL render
// API. The render context lives on the render thread: it is created there as
// soon as the surface has an engine and is in a window that draws, and freed
// there when the engine changes or the surface goes away; nothing here waits
// on the UI thread. Needs the scene graph on OpenGL.
//
// Where the surface is opaque, untransformed and takes the window's bottom
// left corner (a player filling its page), libmpv draws each video frame
// straight into the window's frame, in the scene's painting order. Anywhere
// else it draws into a texture of the surface's size when a new frame comes,
// and the surface draws that texture. A frame libmpv hands over while the
// surface is not drawn (hidden, transparent) is taken without drawing it.
#pragma once

#include "platform/video/video_engine.h"

#include <QColor>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <mutex>

namespace zeb {

class VideoSurface : public QQuickItem {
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

  // Shared with the render node so that its reports reach this item only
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

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
  void geometryChange(const QRectF& now, const QRectF& before) override;
  void itemChange(ItemChange change, const ItemChangeData& data) override;

 private:
  friend class MpvRenderNode;
  void onRenderContext(quintptr core, bool ready);
  void onFrame(quintptr core);
  void applyFit();
  void applyFillColor();
  void applySubtitles();
  void setHasFrame(bool has);

  QPointer<VideoEngine> m_engine;
  QMetaObject::Connection m_engineGone;
  QMetaObject::Connection m_windowResized[2];
  Fit m_fit = FitInside;
  QColor m_fillColor = Qt::black;
  bool m_subtitlesVisible = true;
  bool m_hasFrame = false;
  std::shared_ptr<Link> m_link;
};

}  // namespace zeb
