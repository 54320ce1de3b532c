// What the update tests share: the local HTTPS update server (tests/app/update-server.py, with a
// certificate authority, keys, packages and feeds made at run time by tools/release-feed), a
// package manager stand-in that records what it was given, and a configured build's Info.json
// pointing at the server.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>

#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "app/update/PackageInstaller.hpp"
#include "core/ApplicationInfo.hpp"

namespace corvid::testing {

class UpdateServer {
public:
    UpdateServer() {
        process_.setProgram(QStringLiteral("python3"));
        process_.setArguments({QStringLiteral(CORVID_TEST_UPDATE_SERVER),
                               QString::fromStdString((folder_ / "server").string()),
                               QStringLiteral(CORVID_TEST_RELEASE_FEED)});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted() || !process_.waitForReadyRead(120'000)) {
            ADD_FAILURE() << "the update server did not start";
            return;
        }
        while (!process_.canReadLine() && process_.waitForReadyRead(10'000)) {
        }
        const QJsonObject answer = QJsonDocument::fromJson(process_.readLine()).object();
        port = answer.value(QStringLiteral("port")).toInt();
        publicKey = answer.value(QStringLiteral("publicKey")).toString().toStdString();
        QFile authorityFile(answer.value(QStringLiteral("authority")).toString());
        if (authorityFile.open(QIODevice::ReadOnly)) {
            authority = QSslCertificate::fromData(authorityFile.readAll());
        }
        if (port == 0 || authority.isEmpty() || publicKey.empty()) {
            ADD_FAILURE() << "the update server did not say where it listens";
        }
    }
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;
    ~UpdateServer() {
        // Its standard input closes: it stops serving and ends.
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10'000)) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    std::string address(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port) + "/" + path;
    }
    // A configured build whose feed is `path` on this server.
    ApplicationInfo info(const std::string& path, const std::string& key = {}) const {
        return ApplicationInfo::parse(R"({"MarletDistributionChannel": "direct",
            "MarletUpdatesConfigured": true, "SUFeedURL": ")" +
                                      address(path) + R"(", "SUPublicEDKey": ")" +
                                      (key.empty() ? publicKey : key) + R"(",
            "SUVerifyUpdateBeforeExtraction": true, "SURequireSignedFeed": true})");
    }
    // The bytes of a package as the server keeps it.
    std::string package(const std::string& path) const {
        return readFile(folder_ / "server" / "www" / path);
    }

    int port = 0;
    std::string publicKey;
    QList<QSslCertificate> authority;

private:
    TemporaryFolder folder_;
    QProcess process_;
};

// A test fixture on `Base` whose tests share one server, started once for the suite.
template <typename Base>
class WithUpdateServer : public Base {
protected:
    static void SetUpTestSuite() { server = new UpdateServer; }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static inline UpdateServer* server = nullptr;
};

// The package manager as the tests see it: it keeps the bytes of every file it is given, and
// answers with a failure when told to.
class RecordingInstaller : public app::PackageInstaller {
public:
    struct Record {
        std::vector<std::string> installed;
        std::optional<Failure> answer;
        // Runs as each file is handed over, for a test to look at the application then.
        std::function<void()> onInstall;
    };

    explicit RecordingInstaller(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    void install(const QString& path, Done done) override {
        record_->installed.push_back(readFile(path.toStdString()));
        if (record_->onInstall) {
            record_->onInstall();
        }
        done(record_->answer);
    }

private:
    std::shared_ptr<Record> record_;
};

} // namespace corvid::testing
