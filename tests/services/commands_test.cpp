// The bodies as the dispatcher runs them: maintenance folder, seed, network, files.
#include "services/commands.h"

#include "services/identity.h"
#include "support/maker_service.h"
#include "support/temp_dir.h"

#include "files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace velko::services {
namespace {

namespace fs = std::filesystem;
using testing::MakerService;
using testing::Reply;

using test_files::read_file;

// A save replaces the file by a rename, so an unchanged inode means nothing was written.
ino_t inode_of(const fs::path& path) {
    // Value-initialised, so a failed stat gives inode 0 instead of an indeterminate number. The
    // tests compare inodes after a step that has already shown the file to be written.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_ino;
}

// Sets the event type and leaves the other request fields at their defaults; the tests need an
// event that is accepted for recording, not a particular one.
ProductAnalyticsCommandRequest app_opened() {
    ProductAnalyticsCommandRequest request;
    request.eventType = "app_opened";
    return request;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own temporary
// directory, local service and environment, and with no maintenance folder on disk.
class Commands : public ::testing::Test {
protected:
    // Declaration order matters: folder is initialised from dir, and make_env() reads service, so
    // both must be constructed before the members that use them.
    testing::TempDir dir;
    fs::path folder = dir.path() / "Velko Sim Racing" / "Helmdeck" / "maintenance";
    MakerService service;
    ServicesEnvironment env = make_env();

    ServicesEnvironment make_env() {
        ServicesEnvironment e;
        e.site = MakerSite::for_host(MakerService::kDomain);
        e.network = service.network();
        // The lambda captures this and reads folder when a command calls it, so env must not
        // outlive the fixture. It returns the path without creating it; the commands that store
        // something make the folder themselves.
        e.maintenance_dir = [this]() -> Result<std::string> { return folder.string(); };
        return e;
    }
    // Leaves an unterminated JSON object as the stored state. The temporary stream is closed at
    // the end of its statement, so the byte is on disk before a command reads the file.
    void damage_state() {
        fs::create_directories(folder);
        std::ofstream(folder / "state.json") << "{";
    }
};

TEST_F(Commands, FirstUseCreatesTheSeedOnceAndKeepsIt) {
    auto first = notification_installation_id_get(env);
    ASSERT_TRUE(first) << first.message();
    EXPECT_EQ(first->size(), 20u);
    ASSERT_TRUE(fs::exists(folder / "state.json"));
    const std::string stored = read_file(folder / "state.json");
    const ino_t inode = inode_of(folder / "state.json");

    // The second call has to find the stored seed. Comparing ids alone would miss a rewrite, so
    // the text and the inode are compared too: a rewrite with identical bytes would still change
    // the inode.
    auto second = notification_installation_id_get(env);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(read_file(folder / "state.json"), stored);
    EXPECT_EQ(inode_of(folder / "state.json"), inode) << "a present state is not replaced";

    // Loads the seed directly and derives the id again, which ties the command's answer to the
    // stored seed and not to a value kept in memory.
    auto seed = installation_seed_load(folder.string());
    ASSERT_TRUE(seed);
    EXPECT_EQ(installation_test_id_derive(*seed), *first);
}

TEST_F(Commands, ConcurrentFirstUsesAgreeOnOneSeed) {
    // Sized before the threads start and never resized, so each thread writes its own element
    // without a lock.
    std::vector<std::string> seeds(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seeds.size(); ++i)
        threads.emplace_back([&, i] {
            auto seed = installation_seed_load(folder.string());
            // A failure stores its message in place of the seed, so one failing thread shows up as
            // a mismatch below.
            seeds[i] = seed ? *seed : seed.message();
        });
    // All threads must be joined before the vector is read.
    for (auto& t : threads) t.join();
    for (const auto& seed : seeds) EXPECT_EQ(seed, seeds[0]);
    // Eight identical error messages would pass the loop above; a later load that succeeds and
    // matches rules that out.
    auto stored = installation_seed_load(folder.string());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, seeds[0]);
}

TEST_F(Commands, DamagedStateIsSaidOnceThenEveryIdentityUserWorksOnANewSeed) {
    damage_state();
    service.on("/wp-json/velko-control/v1/events", Reply::text("", 204));
    auto id = notification_installation_id_get(env);
    // The first caller gets the error, while the damaged file is moved aside. With state.json
    // gone, the next call can create a fresh seed.
    ASSERT_FALSE(id);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // detail after it open.
    EXPECT_EQ(id.message().rfind("state bozuk: ", 0), 0u) << id.message();
    EXPECT_EQ(read_file(folder / "state.json.damaged"), "{");
    EXPECT_FALSE(fs::exists(folder / "state.json"));
    // From then on the installation has a new identity, the same for every user of it.
    auto again = notification_installation_id_get(env);
    ASSERT_TRUE(again) << again.message();
    auto seed = installation_seed_load(folder.string());
    ASSERT_TRUE(seed) << seed.message();
    EXPECT_EQ(installation_test_id_derive(*seed), *again);
    auto click = notification_click_url_get(env, "spring-sale", 3, "windows");
    ASSERT_TRUE(click) << click.message();
    // The click URL must carry the key derived from the new seed, the campaign id and the
    // revision, which shows that it uses the same identity as the installation id.
    EXPECT_NE(click->find(campaign_install_key_derive(*seed, "spring-sale", 3)), std::string::npos);
    auto recorded = product_analytics_event_record(env, app_opened());
    EXPECT_TRUE(recorded) << recorded.message();
    // The later calls must leave the copy of the damaged bytes as it was.
    EXPECT_EQ(read_file(folder / "state.json.damaged"), "{");
}

TEST_F(Commands, MaintenanceFolderUnavailable) {
    // Replaces the folder lookup with one that fails; its message must reach the caller unchanged
    // from all three commands.
    env.maintenance_dir = []() -> Result<std::string> { return make_error("LOCALAPPDATA tanımlı değil"); };
    EXPECT_EQ(maintenance_preferences_get(env).message(), "LOCALAPPDATA tanımlı değil");
    EXPECT_EQ(maintenance_preferences_set(env, maintenance_preferences_default()).message(),
              "LOCALAPPDATA tanımlı değil");
    EXPECT_EQ(notification_installation_id_get(env).message(), "LOCALAPPDATA tanımlı değil");
}

TEST_F(Commands, ContentGetAnswersRewrittenDocument) {
    service.on("/wp-json/velko-control/v1/content",
               Reply::text(R"({"announcements":[],"expiresAt":"e","generatedAt":"g","schemaVersion":"velko-content/v1"})"));
    auto document = control_content_get(env);
    ASSERT_TRUE(document) << document.message();
    // The reply has its keys in another order and lacks both banners. The written answer has a
    // fixed key order and spells the missing banners as null.
    EXPECT_EQ(write_content_response(*document),
              R"({"schemaVersion":"velko-content/v1","generatedAt":"g","expiresAt":"e","kavoBanner":null,)"
              R"("kavoSecondaryBanner":null,"announcements":[]})");
    // Asked for after the fetch, the id must equal the one already sent, so the fetch itself
    // stored the seed. The count of one shows that reading the id makes no request.
    auto id = notification_installation_id_get(env);
    ASSERT_TRUE(id);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].query, "installId=" + *id);
}

TEST_F(Commands, EventRecordPostsOnceWithThisInstallationsKey) {
    service.on("/wp-json/velko-control/v1/events", Reply::text("", 204));
    auto recorded = notification_event_record(env, {"spring-sale", 3, "eligible", "windows", "de"});
    ASSERT_TRUE(recorded) << recorded.message();
    // The result has two layers: success of the call, and a boolean telling whether the event was
    // recorded.
    EXPECT_TRUE(*recorded);
    auto seed = installation_seed_load(folder.string());
    ASSERT_TRUE(seed);
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_NE(service.requests()[0].body.find(campaign_install_key_derive(*seed, "spring-sale", 3)),
              std::string::npos);

    auto click = notification_click_url_get(env, "spring-sale", 3, "windows");
    ASSERT_TRUE(click);
    // The same seed, campaign and revision give the same key here as in the posted event; a
    // different revision passed to either call would break the match.
    EXPECT_NE(click->find("installKey=" + campaign_install_key_derive(*seed, "spring-sale", 3) + "&channel=windows"),
              std::string::npos);
}

TEST_F(Commands, PreferencesGetNeverWritesAndSetOffEmptiesQueue) {
    auto got = maintenance_preferences_get(env);
    ASSERT_TRUE(got) << got.message();
    EXPECT_EQ(*got, maintenance_preferences_default());
    // Reading falls back to the defaults without creating even the folder.
    EXPECT_FALSE(fs::exists(folder));

    auto recorded = product_analytics_event_record(env, app_opened());
    ASSERT_TRUE(recorded) << recorded.message();
    EXPECT_TRUE(*recorded);
    EXPECT_FALSE(fs::exists(folder / "state.json")) << "recording does not store a fresh state";
    // The event is queued on disk although no seed was stored for it.
    EXPECT_EQ(analytics_queue_list(folder.string())->size(), 1u);

    auto off = maintenance_preferences_default();
    // Switching analytics off must also drop what is already queued, here the one event recorded
    // above.
    off.productAnalytics = false;
    auto set = maintenance_preferences_set(env, off);
    ASSERT_TRUE(set) << set.message();
    EXPECT_EQ(*set, off);
    EXPECT_TRUE(analytics_queue_list(folder.string())->empty());

    auto refused = product_analytics_event_record(env, app_opened());
    ASSERT_TRUE(refused);
    // With analytics off, recording is not an error: the call succeeds, answers false and queues
    // nothing.
    EXPECT_FALSE(*refused);
    EXPECT_TRUE(analytics_queue_list(folder.string())->empty());
}

// The page sends its preferences at every start: the same record leaves the file in place; another
// record, or the same one written differently, replaces it.
TEST_F(Commands, PreferencesSetRewritesOnlyWhatDiffers) {
    const fs::path file = folder / "preferences.json";
    auto preferences = maintenance_preferences_default();
    ASSERT_TRUE(maintenance_preferences_set(env, preferences));
    const ino_t written = inode_of(file);
    const std::string text = read_file(file);
    ASSERT_TRUE(maintenance_preferences_set(env, preferences));
    EXPECT_EQ(inode_of(file), written);

    // Same values, different bytes. Truncating in place keeps the inode, so the check below
    // compares the text: set has to restore its own formatting, which means it compares what is
    // written and not just the parsed values.
    std::ofstream(file, std::ios::trunc) << maintenance_preferences_write_compact(preferences);
    ASSERT_TRUE(maintenance_preferences_set(env, preferences));
    EXPECT_EQ(read_file(file), text);

    preferences.language = "fr";
    ASSERT_TRUE(maintenance_preferences_set(env, preferences));
    EXPECT_EQ(maintenance_preferences_get(env).value().language, "fr");
}

TEST_F(Commands, RecordingsWithoutStateUseDifferentSeeds) {
    ASSERT_TRUE(product_analytics_event_record(env, app_opened()));
    ASSERT_TRUE(product_analytics_event_record(env, app_opened()));
    auto listed = analytics_queue_list(folder.string());
    ASSERT_TRUE(listed && listed->size() == 2);
    auto a = read_product_event(read_file(listed->at(0)));
    auto b = read_product_event(read_file(listed->at(1)));
    ASSERT_TRUE(a && b);
    // Without a stored state, each recording uses a seed of its own that is not kept, so two
    // events from one installation carry different keys.
    EXPECT_NE(a->installKey, b->installKey);
}

}  // namespace
}  // namespace velko::services
