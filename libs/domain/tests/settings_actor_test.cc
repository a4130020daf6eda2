/*
 * Checks an actor that owns the deployment settings and changes them through messages. The first
 * tests call the handler directly on a local state, without a mailbox. The others run a
 * SettingsActor and check that messages take effect in the order they arrive, also with several
 * senders at once, and that stopping finishes what was accepted before refusing more. Promises
 * inside the messages carry the replies, so a ready future shows that its message was handled.
 */
#include "domain/settings/actor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace domain::settings {
namespace {

using namespace std::chrono_literals;

const ProviderSelection claude{"anthropic", "claude-sonnet"};

TEST(SettingsActorHandle, GetRepliesWithACopyAndAppliedAcknowledgesAfterApplying) {
    DeploymentSettings state;
    std::promise<void> ack;
    // The future has to be taken before the promise is moved into the message.
    auto acked = ack.get_future();
    settings_actor_handle(state, {SettingsMessage::Applied{ProviderSelectionChanged{claude}, std::move(ack)}});
    // The handler ran on this thread, so the acknowledgement must be there already and a wait of
    // zero is enough.
    EXPECT_EQ(acked.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(state.provider_selection, claude);

    std::promise<DeploymentSettings> reply;
    auto copy = reply.get_future();
    settings_actor_handle(state, {SettingsMessage::Get{std::move(reply)}});
    ASSERT_EQ(copy.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(copy.get(), state);
}

TEST(SettingsActorHandle, UndeliverableRepliesAreDroppedAndTheStateStays) {
    DeploymentSettings state;
    {
        std::promise<void> ack;
        (void)ack.get_future();  // the asker went away at once
        settings_actor_handle(state,
                              {SettingsMessage::Applied{CorpusModeChanged{CorpusMode::BringYourOwn}, std::move(ack)}});
    }
    // Moved-from promises have no shared state left, so no reply can be set on them.
    std::promise<void> ack;
    // Setting a value on a moved-from promise throws std::future_error. The handler must get past
    // that, for the change and for the query below.
    const std::promise<void> ack_taken = std::move(ack);
    settings_actor_handle(state,
                          {SettingsMessage::Applied{ModelTierChanged{ModelTier::ServerManagedTeam}, std::move(ack)}});
    std::promise<DeploymentSettings> reply;
    const std::promise<DeploymentSettings> reply_taken = std::move(reply);
    settings_actor_handle(state, {SettingsMessage::Get{std::move(reply)}});
    // Both changes are in the state although neither sender could be told, so applying doesn't
    // depend on the acknowledgement.
    EXPECT_EQ(state, (DeploymentSettings{ModelTier::ServerManagedTeam, std::nullopt, {}, CorpusMode::BringYourOwn}));
}

TEST(SettingsActor, StartsWithTheFoldedStateAndAppliesInArrivalOrder) {
    const DeploymentSettings initial{ModelTier::ServerManagedSingle, claude, {}, CorpusMode::None};
    SettingsActor actor(initial, 2);
    EXPECT_EQ(actor.get(), initial);

    // Told without waiting for each acknowledgement; the mailbox is smaller than the burst.
    std::vector<std::future<void>> acks;
    // Even steps set Drafting and odd ones Review, so the last values are m18 and m19. Any
    // reordering within a role could leave an older model behind.
    for (int i = 0; i < 20; ++i) {
        std::promise<void> ack;
        acks.push_back(ack.get_future());
        const SettingsEvent e = RoleSelectionChanged{i % 2 == 0 ? ModelRole::Drafting : ModelRole::Review,
                                                     ProviderSelection{"openai", "m" + std::to_string(i)}};
        ASSERT_TRUE(actor.send({SettingsMessage::Applied{e, std::move(ack)}}));
    }
    auto after = actor.get();  // arrives after every Applied above, so sees them all
    ASSERT_TRUE(after);
    for (auto& ack : acks) EXPECT_EQ(ack.wait_for(0s), std::future_status::ready);
    // Ten changes per role leave one entry each: a later selection replaces the earlier one for
    // its role.
    EXPECT_EQ(after->role_selections, (std::vector<RoleSelection>{{ModelRole::Drafting, {"openai", "m18"}},
                                                                  {ModelRole::Review, {"openai", "m19"}}}));
    EXPECT_EQ(after->provider_selection, claude);
}

TEST(SettingsActor, ManySendersEachKeepTheirOrder) {
    SettingsActor actor(DeploymentSettings{}, 4);
    const std::vector<ModelRole> roles = {ModelRole::Conversation, ModelRole::Extraction, ModelRole::Drafting,
                                          ModelRole::Reading};
    constexpr int per_sender = 50;
    {
        // The threads join when this vector goes out of scope, so the query after the block comes
        // after the last change.
        std::vector<std::jthread> senders;
        for (ModelRole role : roles) {
            // The role is copied because the loop variable changes, while the actor outlives the
            // threads and can be referenced.
            senders.emplace_back([&actor, role] {
                for (int i = 0; i < per_sender; ++i) {
                    const SettingsEvent e = RoleSelectionChanged{role, ProviderSelection{"gemini", std::to_string(i)}};
                    EXPECT_TRUE(actor.applied(e));
                    EXPECT_TRUE(actor.get());
                }
            });
        }
    }
    auto settings = actor.get();
    ASSERT_TRUE(settings);
    ASSERT_EQ(settings->role_selections.size(), roles.size());
    // Each role has a single sender, whose last value is "49". How the threads interleave doesn't
    // matter, and the order of the entries isn't checked.
    for (const RoleSelection& entry : settings->role_selections) {
        EXPECT_EQ(entry.selection.model, std::to_string(per_sender - 1));
    }
}

// Two changes and a query are sent without waiting, so some may still be queued when stop() is
// called.
TEST(SettingsActor, StopHandlesWhatWasAcceptedThenRefuses) {
    SettingsActor actor(DeploymentSettings{});
    std::vector<std::future<void>> acks;
    for (auto mode : {CorpusMode::QuillmereCorpus, CorpusMode::BringYourOwn}) {
        std::promise<void> ack;
        acks.push_back(ack.get_future());
        ASSERT_TRUE(actor.send({SettingsMessage::Applied{CorpusModeChanged{mode}, std::move(ack)}}));
    }
    std::promise<DeploymentSettings> reply;
    auto last = reply.get_future();
    ASSERT_TRUE(actor.send({SettingsMessage::Get{std::move(reply)}}));

    actor.stop();
    // A wait of zero passes here only if stop() returns after the accepted messages were handled.
    for (auto& ack : acks) EXPECT_EQ(ack.wait_for(0s), std::future_status::ready);
    ASSERT_EQ(last.wait_for(0s), std::future_status::ready);
    // The query was sent behind both changes, so it sees the second mode.
    EXPECT_EQ(last.get().corpus_mode, CorpusMode::BringYourOwn);

    // After the stop, calls return an error at once instead of waiting for a reply that can't
    // come.
    EXPECT_EQ(actor.get(), std::unexpected(SettingsActorError::MailboxClosed));
    EXPECT_EQ(actor.applied(ModelTierChanged{ModelTier::ServerManagedTeam}),
              std::unexpected(SettingsActorError::MailboxClosed));
    actor.stop();  // again, and once more from the destructor
}

TEST(SettingsActor, ErrorTexts) {
    // The message is a sentence to read, while debug_name gives the bare enumerator name.
    EXPECT_EQ(message(SettingsActorError::MailboxClosed), "the settings actor is no longer taking messages");
    EXPECT_EQ(message(SettingsActorError::ReplyDropped), "the settings actor dropped the reply");
    EXPECT_EQ(debug_name(SettingsActorError::MailboxClosed), "MailboxClosed");
    EXPECT_EQ(debug_name(SettingsActorError::ReplyDropped), "ReplyDropped");
}

}  // namespace
}  // namespace domain::settings
