// The network commands through the real dispatcher (argument readers, task runner, bodies) against
// the local maker service; velko-dispatch itself only talks to the real network.
#include "services/identity.h"

#include "commands/dispatch_fixture.h"
#include "support/maker_service.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace velko::services {
namespace {

using velko::testing::MakerService;
using velko::testing::Reply;

// GoogleTest builds a new fixture for each test, so requests and files from one test are not seen
// by the next.
class DispatchNetwork : public velko::testing::DispatchTest {
protected:
    MakerService service;
    velko::testing::TempDir dir;

    void SetUp() override {
        context.environment.network = service.network();
        // The maintenance folder is the temporary folder itself, which is why the tests look for
        // state.json directly under dir.
        context.environment.maintenance_folder = [this]() -> Result<std::filesystem::path> { return dir.path(); };
    }
};

// The served keys are in another order and the banners are left out. The answer has the writer's
// order and null banners, so it was decoded and written anew, not passed through.
TEST_F(DispatchNetwork, ContentGetAnswersTheRewrittenDocument) {
    service.on("/wp-json/velko-control/v1/content",
               Reply::text(R"({"announcements":[],"generatedAt":"g","expiresAt":"e","schemaVersion":"velko-content/v1"})"));
    auto reply = call("control_content_get", "{}");
    EXPECT_TRUE(reply.ok) << text_of(reply);
    EXPECT_EQ(json::to_compact(reply.value),
              R"({"schemaVersion":"velko-content/v1","generatedAt":"g","expiresAt":"e","kavoBanner":null,)"
              R"("kavoSecondaryBanner":null,"announcements":[]})");
}

TEST_F(DispatchNetwork, EventRecordPostsExactlyOnce) {
    service.on("/wp-json/velko-control/v1/events", Reply::text("", 204));
    auto reply = call("notification_event_record",
                      R"({"request":{"campaignId":"spring-sale","revision":3,"eventType":"delivered","channel":"windows","language":"it"}})");
    EXPECT_TRUE(reply.ok) << text_of(reply);
    EXPECT_EQ(json::to_compact(reply.value), "true");
    // Read after the call, because the expected installKey is derived from the seed the command
    // left on disk.
    auto seed = installation_seed_peek(dir.path().string());
    ASSERT_TRUE(seed);
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The command sends language under the name locale and adds installKey and appVersion itself;
    // comparing the whole body also fixes the key order.
    EXPECT_EQ(requests[0].body, R"({"campaignId":"spring-sale","revision":3,"installKey":")" +
                                    campaign_install_key_derive(*seed, "spring-sale", 3) +
                                    R"(","eventType":"delivered","channel":"windows","appVersion":"1.2.25","locale":"it"})");
}

// A revision of -1 must be refused while the arguments are read: no request goes out, and no
// state.json means no identity was created on the way.
TEST_F(DispatchNetwork, EventArgumentRefusedBeforeAnythingHappens) {
    auto reply = call("notification_event_record",
                      R"({"request":{"campaignId":"a","revision":-1,"eventType":"x","channel":"y","language":"z"}})");
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(service.requests().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "state.json"));
}

}  // namespace
}  // namespace velko::services
