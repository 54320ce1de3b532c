/*
 * Fetches one URL over HTTPS with QNetworkAccessManager and checks the body as it arrives. start()
 * builds the request and connects the reply's signals: redirected vets each hop, and
 * metaDataChanged compares the announced Content-Length with the limits. readyRead feeds take(),
 * which counts bytes and writes them to the file or to body_, and finished runs complete(), which
 * sorts out the outcome. Every failure goes through fail(), which records the first Failure and
 * calls end(); end() drops the reply through cancel() and emits finished. Once ended_ is set,
 * every slot returns at once, so finished is emitted at most once.
 */
#include "app/update/UpdateDownload.hpp"

#include <QNetworkRequest>
#include <QSslConfiguration>

namespace corvid::app {
namespace {

constexpr int mostRedirects = 5;

// An address that carries user info is refused, so no credentials travel in it; a relative or
// hostless URL fails as well.
bool isPlainHttps(const QUrl& url) {
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty();
}

} // namespace

UpdateDownload::UpdateDownload(QNetworkAccessManager& network, const UpdateNetwork& settings,
                               Request request, QObject* parent)
    : QObject(parent), network_(network), settings_(settings), request_(std::move(request)) {}

// Destroying a running download aborts the reply without emitting finished.
UpdateDownload::~UpdateDownload() {
    cancel();
}

void UpdateDownload::start() {
    // The first address gets the same test as every redirect target.
    if (!isPlainHttps(request_.url)) {
        fail(insecureRedirectMessage, request_.url.toString());
        return;
    }
    QNetworkRequest request(request_.url);
    // Each redirect is looked at before it is followed: only to another https address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(mostRedirects);
    // Qt aborts the transfer when no bytes move for this long; complete() reports the resulting
    // cancel or timeout error as silentMessage.
    request.setTransferTimeout(settings_.silenceMilliseconds);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    // Qt would otherwise send the system's languages; the body comes as stored, so its length
    // and signature are those of the file itself.
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Marlet"));
    request.setRawHeader("Accept-Language", "ko");
    request.setRawHeader("Accept-Encoding", "identity");
    // With a list given, only those authorities are trusted; otherwise the default configuration,
    // and with it the system store, applies.
    if (settings_.certificateAuthorities) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(*settings_.certificateAuthorities);
        request.setSslConfiguration(tls);
    }
    reply_ = network_.get(request);
    // Under the user-verified policy Qt follows a redirect only once redirectAllowed is emitted;
    // failing instead aborts the reply through cancel().
    connect(reply_, &QNetworkReply::redirected, this, [this](const QUrl& target) {
        if (isPlainHttps(target)) {
            emit reply_->redirectAllowed();
        } else {
            fail(insecureRedirectMessage, target.toString());
        }
    });
    // Lets an oversized or wrong-length body be refused from its headers, before any of it is
    // read.
    connect(reply_, &QNetworkReply::metaDataChanged, this, &UpdateDownload::checkAnnouncedLength);
    connect(reply_, &QNetworkReply::readyRead, this, &UpdateDownload::take);
    connect(reply_, &QNetworkReply::finished, this, &UpdateDownload::complete);
}

void UpdateDownload::cancel() {
    ended_ = true;
    if (reply_ != nullptr) {
        // reply_ is cleared before abort, so any slot reached meanwhile sees no reply.
        // Disconnecting first keeps the finished signal that abort raises from reaching
        // complete(). deleteLater is used because cancel may run inside one of the reply's own
        // signals.
        QNetworkReply* reply = std::exchange(reply_, nullptr);
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void UpdateDownload::fail(std::string_view message, const QString& detail) {
    // Only the first failure is kept; anything that arrives after the download has ended is
    // ignored.
    if (ended_) {
        return;
    }
    failure_ = Failure{QString::fromUtf8(message.data(), qsizetype(message.size())), detail};
    end();
}

// The success path uses this as well, and an empty failure_ means success. cancel() sets ended_
// before finished goes out, so no slot does any work after it.
void UpdateDownload::end() {
    cancel();
    emit finished();
}

void UpdateDownload::checkAnnouncedLength() {
    if (ended_ || reply_ == nullptr) {
        return;
    }
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A redirect's own headers say nothing about the body that will come.
    if (status.isValid() && status.toInt() >= 300 && status.toInt() < 400) {
        return;
    }
    const QVariant announced = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (!announced.isValid()) {
        return;
    }
    const qint64 length = announced.toLongLong();
    // With an exact length of 1000, a header of 999 fails with sizeMessage. Without an exact
    // length, a limit of 1 MiB and a header of 2 MiB fail with tooLargeMessage. A header that
    // matches the exact length skips the limit test.
    if (request_.exactLength && length != *request_.exactLength) {
        fail(sizeMessage, QStringLiteral("the server announces %1 bytes, the feed %2")
                              .arg(length)
                              .arg(*request_.exactLength));
    } else if (length > request_.limit) {
        fail(request_.tooLargeMessage, QStringLiteral("the server announces %1 bytes").arg(length));
    }
}

void UpdateDownload::take() {
    if (ended_ || reply_ == nullptr) {
        return;
    }
    // When an exact length is known it is also the cap. With an exact length of 1000, chunks of
    // 600 and 500 bring received_ to 1100, and the second chunk fails before any of it is written.
    const qint64 limit = request_.exactLength.value_or(request_.limit);
    const QByteArray chunk = reply_->readAll();
    received_ += chunk.size();
    if (received_ > limit) {
        fail(request_.exactLength ? sizeMessage : request_.tooLargeMessage,
             QStringLiteral("more than %1 bytes arrived").arg(limit));
        return;
    }
    if (request_.file != nullptr) {
        // A short write counts as a failure, so a partly written file never passes.
        if (request_.file->write(chunk) != chunk.size()) {
            fail(failedMessage, request_.file->errorString());
            return;
        }
    } else {
        body_ += chunk;
    }
    // A total of -1 means the total is unknown, as in memory downloads.
    emit progress(received_, request_.exactLength.value_or(-1));
}

void UpdateDownload::complete() {
    if (ended_ || reply_ == nullptr) {
        return;
    }
    // Drains bytes that arrived with finished but were not yet taken. That can fail on its own,
    // hence the second test of ended_.
    take();
    if (ended_) {
        return;
    }
    const QNetworkReply::NetworkError error = reply_->error();
    if (error != QNetworkReply::NoError) {
        const QString detail = reply_->errorString();
        switch (error) {
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::TimeoutError:
            fail(silentMessage, detail);
            break;
        case QNetworkReply::SslHandshakeFailedError:
            fail(certificateMessage, detail);
            break;
        case QNetworkReply::InsecureRedirectError:
        case QNetworkReply::TooManyRedirectsError:
            fail(insecureRedirectMessage, detail);
            break;
        default:
            // Qt's error enum places content, protocol and server-side errors in this span, so all
            // of them are reported as a refusal.
            if (error >= QNetworkReply::ContentAccessDenied &&
                error <= QNetworkReply::UnknownServerError) {
                fail(refusedMessage, detail);
            } else {
                fail(failedMessage, detail);
            }
        }
        return;
    }
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Any other final status, such as 204 or 206, is refused even when Qt reports no error.
    if (status != 200) {
        fail(refusedMessage, QStringLiteral("HTTP %1").arg(status));
        return;
    }
    // A body that stops early fails here: 900 bytes received against the 1000 given by the feed
    // yields sizeMessage.
    if (request_.exactLength && received_ != *request_.exactLength) {
        fail(sizeMessage, QStringLiteral("%1 bytes arrived, the feed says %2")
                              .arg(received_)
                              .arg(*request_.exactLength));
        return;
    }
    // Buffered bytes reach the file only on flush, so a write error may first show up here.
    if (request_.file != nullptr && !request_.file->flush()) {
        fail(failedMessage, request_.file->errorString());
        return;
    }
    end();
}

} // namespace corvid::app
