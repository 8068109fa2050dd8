// The size of a stream without downloading it, for the picker.
#pragma once

#include <QMap>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace zeb::dl {

constexpr int kEstimateHeadMs = 8000;
constexpr int kEstimatePlaylistMs = 12000;
constexpr int kEstimateSegmentMs = 6000;

// The HEAD's length, else for HLS the playlist's bit rate over 45 minutes,
// its segments' sizes or its duration at 2.5 Mbit/s; absent when none is known.
QCoro::Task<std::optional<qint64>> estimateSize(QString url, QMap<QString, QString> headers = {});

}  // namespace zeb::dl
