// One HTTPS download of the update back-end: the feed into memory or the package into a file.
// Every address it follows is https (a redirect to anything else ends it); it stops the moment
// the body passes its byte limit (as announced or as received); it gives up when the server
// stays silent; and it sends nothing about this computer (a fixed user agent and language, no
// cookies, no cache, no compression).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QTimer>
#include <QUrl>

namespace corvid::app {

// How the back-end reaches the network: the certificate authorities it trusts (the system's
// store unless a list is given, as the tests give their own) and how long a server may stay
// silent.
struct UpdateNetwork {
    std::optional<QList<QSslCertificate>> certificateAuthorities;
    int silenceMilliseconds = 30'000;
};

class UpdateDownload : public QObject {
    Q_OBJECT

public:
    static constexpr std::string_view failedMessage =
        "업데이트 서버에 연결하지 못했습니다. 인터넷 연결을 확인한 뒤 다시 시도해 주세요.";
    static constexpr std::string_view silentMessage =
        "업데이트 서버가 응답하지 않습니다. 잠시 뒤 다시 시도해 주세요.";
    static constexpr std::string_view certificateMessage =
        "업데이트 서버의 인증서를 확인하지 못해 연결을 끊었습니다. 잠시 뒤 다시 시도해 주세요.";
    static constexpr std::string_view insecureRedirectMessage =
        "업데이트 서버가 암호화되지 않은 주소로 연결을 넘기려 해서 업데이트를 받지 않았습니다. "
        "잠시 뒤 다시 시도해 주세요.";
    static constexpr std::string_view refusedMessage =
        "업데이트 서버가 요청을 거절했습니다. 잠시 뒤 다시 시도해 주세요.";
    static constexpr std::string_view sizeMessage =
        "업데이트 파일의 크기가 업데이트 정보에 적힌 크기와 달라서 설치하지 않았습니다. 잠시 뒤 다시 "
        "시도해 주세요.";

    struct Failure {
        QString message;
        QString detail;
    };

    // What to fetch and where to put it: into `file` when given (opened for writing), into
    // memory otherwise. `exactLength` is the length the body must have; without it the body may
    // have up to `limit` bytes, and `tooLargeMessage` says so when it has more.
    struct Request {
        QUrl url;
        qint64 limit = 0;
        std::optional<qint64> exactLength;
        std::string_view tooLargeMessage;
        QFile* file = nullptr;
    };

    UpdateDownload(QNetworkAccessManager& network, const UpdateNetwork& settings, Request request,
                   QObject* parent = nullptr);
    ~UpdateDownload() override;

    // Starts it; `finished` follows exactly once, unless it is cancelled first.
    void start();
    // Ends it without a report.
    void cancel();

    // The body (memory downloads) once finished without failure.
    const QByteArray& body() const { return body_; }
    const std::optional<Failure>& failure() const { return failure_; }

signals:
    void progress(qint64 received, qint64 total);
    void finished();

private:
    void fail(std::string_view message, const QString& detail);
    void checkAnnouncedLength();
    void take();
    void complete();
    void end();

    QNetworkAccessManager& network_;
    UpdateNetwork settings_;
    Request request_;
    QNetworkReply* reply_ = nullptr;
    QByteArray body_;
    qint64 received_ = 0;
    std::optional<Failure> failure_;
    bool ended_ = false;
};

} // namespace corvid::app
