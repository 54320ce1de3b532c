#include <gtest/gtest.h>

#include "TestSupport.hpp"
#include "core/ApplicationInfo.hpp"
#include "core/ArchiveEngineExecutionPolicy.hpp"

namespace corvid {
namespace {

using Policy = ArchiveEngineExecutionPolicy;

TEST(ApplicationInfoTest, DistributionChannelDecidesThePolicy) {
    const std::pair<std::string, Policy::Value> cases[] = {
        {R"({"MarletDistributionChannel": "app-store"})", Policy::appSandbox},
        {R"({"MarletDistributionChannel": "direct"})", Policy::direct},
        {R"({"MarletDistributionChannel": "App-Store"})", Policy::direct},
        {R"({"MarletDistributionChannel": true})", Policy::direct},
        {R"({"MarletDistributionChannel": ["app-store"]})", Policy::direct},
        {R"({})", Policy::direct},
        {R"({"MarletDistributionChannel": "app-store")", Policy::direct}, // malformed
        {R"({"MarletDistributionChannel": "app-store"} trailing)", Policy::direct},
        {R"({"Other": {"a": [1, 2.5e3, null]}, "MarletDistributionChannel": "app-\u0073tore"})",
         Policy::appSandbox},
        // A later value under the same key wins, whatever its type.
        {R"({"MarletDistributionChannel": "app-store", "MarletDistributionChannel": 1})",
         Policy::direct},
        {R"({"MarletDistributionChannel": 1, "MarletDistributionChannel": "app-store"})",
         Policy::appSandbox},
        {R"(["MarletDistributionChannel", "app-store"])", Policy::direct},
        {"{\"MarletDistributionChannel\": \"app-store\", \"x\": \"\xff\"}", Policy::direct},
        {R"({"MarletDistributionChannel": "app-store", "deep": )" + std::string(100, '[') +
             std::string(100, ']') + "}",
         Policy::direct},
    };
    for (const auto& [json, expected] : cases) {
        EXPECT_EQ(Policy::forApplicationInfo(ApplicationInfo::parse(json)), expected) << json;
    }
    EXPECT_EQ(Policy::forDistributionChannel(std::nullopt), Policy::direct);
    EXPECT_EQ(Policy::forDistributionChannel("app-store"), Policy::appSandbox);
    EXPECT_EQ(Policy::forDistributionChannel(""), Policy::direct);
}

TEST(ApplicationInfoTest, ReadsStringsAndBooleansAndTreatsAMissingFileAsEmpty) {
    testing::TemporaryFolder folder;
    testing::writeFile(folder / "Info.json",
                       R"({"MarletUpdatesConfigured": false, "SUFeedURL": "https://x/\u00e9"})");
    const ApplicationInfo info = ApplicationInfo::load(folder / "Info.json");
    EXPECT_EQ(info.boolean("MarletUpdatesConfigured"), false);
    EXPECT_EQ(info.string("SUFeedURL"), "https://x/\xC3\xA9");
    EXPECT_EQ(info.string("MarletUpdatesConfigured"), std::nullopt);

    const ApplicationInfo missing = ApplicationInfo::load(folder / "absent.json");
    EXPECT_EQ(missing.boolean("MarletUpdatesConfigured"), std::nullopt);
}

TEST(ApplicationInfoTest, TheShippedInformationFileNamesTheDirectChannel) {
    // The test program runs from the build tree, which mirrors the installed layout.
    EXPECT_EQ(ApplicationInfo::main().string("MarletDistributionChannel"), "direct");
    EXPECT_EQ(Policy::current(), Policy::direct);
}

} // namespace
} // namespace corvid
