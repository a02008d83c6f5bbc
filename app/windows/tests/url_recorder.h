#pragma once
// Takes the place of the desktop's handler of some URL schemes for a test
// (QDesktopServices::setUrlHandler) and records what it was asked to open.
#include <QDesktopServices>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <string>
#include <vector>

namespace varn::app::fakes {

class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  explicit UrlRecorder(QStringList schemes) : schemes_(std::move(schemes)) {
    for (const auto& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  ~UrlRecorder() override {
    for (const auto& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
  }

  std::vector<std::string> opened;

 public Q_SLOTS:
  void open(const QUrl& url) { opened.push_back(url.toString(QUrl::FullyEncoded).toStdString()); }

 private:
  QStringList schemes_;
};

}  // namespace varn::app::fakes
