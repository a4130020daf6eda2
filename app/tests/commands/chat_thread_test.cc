/*
 * Checks what the window is given when it reads a chat thread: the answer text cut from its
 * citation block, a verdict on each citation, and the documents in scope. The tests record turns
 * directly through the fixture, so no model is called, and read the result back as JSON through
 * the chat commands. Order matters in them, because an answer is judged by the scope that stood
 * when its question was asked, so a scope is set before the turns it should govern. The last test
 * runs the launch step that closes questions left without an answer.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "chat_fixture.h"
#include "commands/chat.h"
#include "commands/documents.h"
#include "lib/stopped_runs.h"

namespace qlmr::commands {
namespace {

using domain::ChatRole;
using testing::member;
using testing::parsed;

// A citation cut down to what the tests compare. The verification holds the verdict and, after
// semicolons, anything else the window is told about it, so one string comparison covers all of
// it.
struct Seen {
    std::string span;
    std::string verification;
};

// Keeps the order of the message's citations, which lets the tests match them to their cases by
// position. For a quote that skips words the string reads "verified; left out: the rent ", where
// the spaces around "the rent" belong to the left-out piece itself.
[[nodiscard]] std::vector<Seen> citations_of(const jsonio::Value& message) {
    std::vector<Seen> out;
    for (const auto& item : member(message, "citations").items()) {
        const auto* span = jsonio::first_member(member(item, "citation"), "span");
        // What the window is told beside the verification: the words an elision left out, or
        // that the quote was too short to check.
        std::string check = member(item, "verification").text();
        // The passage and the too-short flag are not on every citation, so they are looked up with
        // first_member; member() would fail the test where they are absent.
        if (const auto* passage = jsonio::first_member(item, "passage")) {
            for (const auto& piece : passage->items()) {
                if (member(piece, "leftOut").as_bool()) check += "; left out:" + member(piece, "text").text();
            }
        }
        if (const auto* too_short = jsonio::first_member(item, "tooShort"); too_short && too_short->as_bool()) {
            check += "; too short";
        }
        out.push_back({span != nullptr ? span->text() : "", check});
    }
    return out;
}

// Order and repeats are kept as the command gives them, since one test below depends on both.
[[nodiscard]] std::vector<std::string> ids_of(const jsonio::Value& scope) {
    std::vector<std::string> out;
    for (const auto& id : member(scope, "documentIds").items()) out.push_back(id.text());
    return out;
}

class ChatThread : public testing::ChatFixture {};

// Sets one good document beside each way a citation can miss: another matter's document, a
// detached one, one never extracted, an unknown id, an id that doesn't parse, and an empty quote.
// All go into a single answer, so a bad line must not upset the lines around it.
TEST_F(ChatThread, EachCitationIsCheckedAgainstTheDocumentsOfTheThreadsOwnMatter) {
    const ids::Uuid lease = matter("Warehouse lease");
    const ids::Uuid other = matter("Another client's sale");
    const ids::Uuid text = text_document(lease, "Lease.docx", {"The tenant shall pay the rent monthly in advance."});
    const ids::Uuid scan = ocr_document(lease, "Scan.pdf", {"The landlord may inspect the premises on notice."});
    const ids::Uuid foreign = text_document(other, "Sale.docx", {"The purchase price is payable on completion."});
    // Extracted first and detached afterwards, so its text did exist once. The quote must fail
    // because the document has left the matter, not because there was never anything to read.
    const ids::Uuid detached = text_document(lease, "Old.docx", {"This guarantee expires on the first anniversary."});
    ASSERT_TRUE(detach_document(state(), detached));
    const ids::Uuid unextracted = attached(lease, "Pending.docx", {"Notices must be given in writing."});

    struct Case {
        std::string id;
        std::string quote;
        std::string verification;
    };
    // The second and third rows differ only in what the ellipsis hides. In "shall pay … the rent"
    // the two halves adjoin in the document, so nothing is left out and the verdict is plain. In
    // "shall pay … monthly" the words "the rent" are skipped and must be shown. "pay the rent"
    // does stand in the document, but is too short to count. Quotes open in lower case where the
    // documents have a capital, so case must not matter.
    const std::vector<Case> cases = {
        {text.to_string(), "the tenant shall pay the rent monthly", "verified"},
        {text.to_string(), "the tenant shall pay … the rent monthly in advance", "verified"},
        {text.to_string(), "the tenant shall pay … monthly in advance", "verified; left out: the rent "},
        {text.to_string(), "pay the rent", "not-found; too short"},
        {scan.to_string(), "The landlord may inspect … on notice", "verified-from-ocr; left out: the premises "},
        {scan.to_string(), "may inspect the premises on notice", "verified-from-ocr"},
        {text.to_string(), "the tenant shall pay the rent weekly", "not-found"},
        // The quote is really in that document, but it belongs to another matter.
        {foreign.to_string(), "the purchase price is payable on completion", "not-found"},
        {detached.to_string(), "this guarantee expires on the first anniversary", "not-found"},
        {unextracted.to_string(), "notices must be given in writing", "not-found"},
        {ids::Uuid::new_v4().to_string(), "the tenant shall pay the rent monthly", "not-found"},
        {"not-an-id", "the tenant shall pay the rent monthly", "not-found"},
        {text.to_string(), "", "not-found"},
    };
    std::string block;
    // One line for each case, numbered from 1, with tabs between number, document id and quote.
    // The results are expected in this same order.
    for (std::size_t i = 0; i < cases.size(); ++i)
        block += fmt::format("{}\t{}\t{}\n", i + 1, cases[i].id, cases[i].quote);
    // The scan reaches the model only where a scope names it.
    ASSERT_TRUE(set_chat_scope(state(), lease, {text, scan, unextracted}));
    // Recorded once the scope is set, so that the scope applies to this question. The unextracted
    // document is in that scope too, so its not-found comes from having no text and not from being
    // left out. The marker in the question must survive, because only answers are split.
    turn(lease, ChatRole::User, "What does the lease say? <<<CITATIONS>>> stays as typed");
    // Three things must go from the shown text: the spaces and blank lines before the block, the
    // block itself, and the words after its closing marker. The blank line before that marker must
    // not turn into a citation either.
    turn(lease, ChatRole::Assistant,
         "Rent is monthly [1].  \n\n<<<CITATIONS>>>\n" + block + "\n<<<END CITATIONS>>>\nafter the block");

    // Kept in a named variable because `question` and `answer` below are references into it.
    const jsonio::Value thread = parsed(get_chat_thread(state(), lease));
    ASSERT_EQ(thread.items().size(), 2U);
    const jsonio::Value& question = thread.items()[0];
    EXPECT_EQ(member(question, "content").text(), "What does the lease say? <<<CITATIONS>>> stays as typed");
    EXPECT_TRUE(member(question, "citations").items().empty());
    const jsonio::Value& answer = thread.items()[1];
    EXPECT_EQ(member(answer, "content").text(), "Rent is monthly [1].");
    const auto seen = citations_of(answer);
    // Must stop the test on a mismatch, since the loop indexes both lists by the same number.
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(seen[i].verification, cases[i].verification) << i << ": " << cases[i].quote;
    }
    // The other matter's thread is its own.
    EXPECT_TRUE(parsed(get_chat_thread(state(), other)).items().empty());
}

// A quote of a document the lawyer had left out of the chat's scope proves nothing: the model
// never saw it. Each answer is judged by the scope in force when its question was asked.
TEST_F(ChatThread, ADocumentOutsideTheTurnsScopeIsNotFound) {
    const ids::Uuid lease = matter("Warehouse lease");
    const ids::Uuid rent = text_document(lease, "Rent.docx", {"The tenant shall pay the rent monthly in advance."});
    const ids::Uuid repair = text_document(lease, "Repair.docx", {"The landlord shall keep the roof in repair."});
    // The same block goes into all three answers, so a verdict that differs between them can only
    // come from the scope.
    const std::string block = fmt::format(
        "<<<CITATIONS>>>\n1\t{}\tthe tenant shall pay the rent monthly\n2\t{}\tthe landlord shall keep the roof\n",
        rent.to_string(), repair.to_string());
    // No scope yet: both are text-layer documents, so both were in front of the model.
    turn(lease, ChatRole::User, "Who pays and who repairs?");
    turn(lease, ChatRole::Assistant, "Both [1] [2].\n" + block);
    // Takes the second document out of the next question's scope; the later call swaps the two.
    // The verdicts on the second and third answers should then be mirror images.
    ASSERT_TRUE(set_chat_scope(state(), lease, {rent}));
    turn(lease, ChatRole::User, "Again?");
    turn(lease, ChatRole::Assistant, "Both [1] [2].\n" + block);
    ASSERT_TRUE(set_chat_scope(state(), lease, {repair}));
    turn(lease, ChatRole::User, "Once more?");
    turn(lease, ChatRole::Assistant, "Both [1] [2].\n" + block);

    // Read only once, after the last change of scope. If the newest scope were used for the whole
    // thread, all three answers would come out as not-found then verified.
    const jsonio::Value thread = parsed(get_chat_thread(state(), lease));
    ASSERT_EQ(thread.items().size(), 6U);
    // Questions and answers alternate from position 0, so the answers stand at 1, 3 and 5.
    const auto verifications = [&](std::size_t at) {
        std::vector<std::string> out;
        for (const auto& seen : citations_of(thread.items()[at])) out.push_back(seen.verification);
        return out;
    };
    EXPECT_EQ(verifications(1), (std::vector<std::string>{"verified", "verified"}));
    EXPECT_EQ(verifications(3), (std::vector<std::string>{"verified", "not-found"}));
    EXPECT_EQ(verifications(5), (std::vector<std::string>{"not-found", "verified"}));
}

// Answers come in whatever shape the model gives them, so the split must cope with no block, a
// block never closed, and one that opens in the middle of a line. Each time the reader should see
// only the prose, without trailing space.
TEST_F(ChatThread, AnswersAreCutFromTheirBlockWhateverShapeItHas) {
    const ids::Uuid lease = matter("Warehouse lease");
    const ids::Uuid text = text_document(lease, "Lease.docx", {"The tenant shall pay the rent monthly in advance."});
    const std::string quote = "the tenant shall pay the rent monthly";
    struct Case {
        std::string content;
        std::string shown;
        std::vector<std::string> verifications;
    };
    // In the unclosed row the blank line between the two citations adds nothing to the count, so
    // two verdicts are expected and not three. The second quote, "no", is a single word and so is
    // reported as too short as well as not found.
    const std::vector<Case> cases = {
        {"No block here.\n\t ", "No block here.", {}},
        // No closing marker: every later line is a citation line, blank ones skipped.
        {"Unclosed.\n<<<CITATIONS>>>\n1\t" + text.to_string() + "\t" + quote + "\n\n2\t" + text.to_string() + "\tno",
         "Unclosed.",
         {"verified", "not-found; too short"}},
        {"Empty block.<<<CITATIONS>>><<<END CITATIONS>>>", "Empty block.", {}},
    };
    // All the answers go into one thread with no questions between them, so the message at
    // position i belongs to case i. No scope is set, which leaves the text-layer document in the
    // default one.
    for (const auto& c : cases) turn(lease, ChatRole::Assistant, c.content);
    // A failed answer is split and checked like a completed one.
    turn(lease, ChatRole::Assistant, "Cut short\n<<<CITATIONS>>>\n1\t" + text.to_string() + "\t" + quote,
         domain::ChatStatus::Failed);

    const jsonio::Value thread = parsed(get_chat_thread(state(), lease));
    // The one more is the failed answer added after the loop, which is then found at position
    // cases.size().
    ASSERT_EQ(thread.items().size(), cases.size() + 1);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(member(thread.items()[i], "content").text(), cases[i].shown);
        std::vector<std::string> verifications;
        for (const auto& seen : citations_of(thread.items()[i])) verifications.push_back(seen.verification);
        EXPECT_EQ(verifications, cases[i].verifications) << i;
    }
    const jsonio::Value& failed = thread.items()[cases.size()];
    EXPECT_EQ(member(failed, "status").text(), "failed");
    EXPECT_EQ(member(failed, "content").text(), "Cut short");
    ASSERT_EQ(citations_of(failed).size(), 1U);
    EXPECT_EQ(citations_of(failed)[0].verification, "verified");
}

// A matter whose scope was never set offers the documents that have a text layer, in the order
// they were attached here. Scans and unread documents stay out until the lawyer names them.
TEST_F(ChatThread, TheDefaultScopeHoldsTextLayerDocumentsUntilAScopeIsSet) {
    const ids::Uuid lease = matter("Warehouse lease");
    const ids::Uuid first = text_document(lease, "Lease.docx", {"The tenant shall pay the rent."});
    const ids::Uuid scan = ocr_document(lease, "Scan.pdf", {"The landlord may inspect."});
    // Stands between the two text documents to show that it is passed over without disturbing
    // their order. Its id isn't needed, and the cast says so to [[nodiscard]].
    static_cast<void>(attached(lease, "Pending.docx", {"Not read yet."}));
    const ids::Uuid second = text_document(lease, "Schedule.docx", {"Schedule of condition."});

    const jsonio::Value unset = parsed(get_chat_scope(state(), lease));
    EXPECT_EQ(member(unset, "matterId").text(), lease.to_string());
    EXPECT_EQ(ids_of(unset), (std::vector<std::string>{first.to_string(), second.to_string()}));

    // As given: the transcript, order and a repeat kept.
    ASSERT_EQ(set_chat_scope(state(), lease, {scan, first, scan}), null_answer());
    EXPECT_EQ(ids_of(parsed(get_chat_scope(state(), lease))),
              (std::vector<std::string>{scan.to_string(), first.to_string(), scan.to_string()}));
    // An empty scope is a scope: no document at all.
    ASSERT_EQ(set_chat_scope(state(), lease, {}), null_answer());
    // This is what tells an empty scope from an unset one: had the empty list been taken as "not
    // set", the two text-layer documents would be back here.
    EXPECT_TRUE(ids_of(parsed(get_chat_scope(state(), lease))).empty());
}

// A scope is taken whole or not at all. One id that isn't attached to the matter refuses the
// request, and the scope recorded before it stands.
TEST_F(ChatThread, TheScopeAcceptsOnlyDocumentsOfItsMatter) {
    const ids::Uuid lease = matter("Warehouse lease");
    const ids::Uuid other = matter("Another client's sale");
    const ids::Uuid own = text_document(lease, "Lease.docx", {"The tenant shall pay the rent."});
    const ids::Uuid foreign = text_document(other, "Sale.docx", {"The purchase price is payable."});
    const ids::Uuid unknown = ids::Uuid::new_v4();
    // A valid scope is recorded first, so that the final check can tell an unchanged scope from
    // one that was cleared or partly written.
    ASSERT_EQ(set_chat_scope(state(), lease, {own}), null_answer());

    for (const ids::Uuid& refused : {foreign, unknown}) {
        // The good id comes first in the list, so an implementation that recorded ids as it went,
        // or merely dropped the bad one, would be caught.
        const Answer answer = set_chat_scope(state(), lease, {own, refused});
        ASSERT_FALSE(answer) << *answer;
        // Another matter's document and an id that exists nowhere get the same words, so the
        // message doesn't reveal that the document is held elsewhere.
        EXPECT_EQ(answer.error(), fmt::format("document {} is not attached to this matter", refused.to_string()));
    }
    // Nothing recorded by a refusal.
    EXPECT_EQ(ids_of(parsed(get_chat_scope(state(), lease))), (std::vector<std::string>{own.to_string()}));
}

// At launch, the questions after a thread's newest answer are the ones whose answer the last
// process never recorded: each gets a failed answer saying so, once, and nothing else changes.
TEST_F(ChatThread, TheLaunchGivesEveryQuestionLeftUnansweredAnInterruptedAnswer) {
    using domain::ChatStatus;
    // The status defaults to completed, so a row spells it out only where the answer failed.
    struct Turn {
        ChatRole role;
        std::string_view content;
        ChatStatus status = ChatStatus::Completed;
    };
    struct Case {
        std::string_view name;
        std::vector<Turn> turns;
        std::vector<std::string> after;  // role, status and content or error of each message
    };
    // The launch's own answers carry their text as an error, and the loop below shows the error in
    // place of the content. The failed answer recorded by turn() has neither, so it reads
    // "assistant failed " with the space at its end.
    const std::string interrupted = "assistant failed " + std::string(answer_interrupted_message);
    // Only questions after the newest answer count, so in the fourth row "Term?" gets nothing and
    // "Rent?" gets one answer. A failed answer closes its question as a completed one does. Where
    // two questions were both cut off, two answers follow, added after both questions and not
    // placed between them.
    const std::vector<Case> cases = {
        {"a thread that never chatted", {}, {}},
        {"every question answered",
         {{ChatRole::User, "Term?"}, {ChatRole::Assistant, "Five years"}},
         {"user completed Term?", "assistant completed Five years"}},
        {"a failed answer is an answer",
         {{ChatRole::User, "Term?"}, {ChatRole::Assistant, "", ChatStatus::Failed}},
         {"user completed Term?", "assistant failed "}},
        {"the last question, cut off",
         {{ChatRole::User, "Term?"}, {ChatRole::Assistant, "Five years"}, {ChatRole::User, "Rent?"}},
         {"user completed Term?", "assistant completed Five years", "user completed Rent?", interrupted}},
        {"two questions asked at once, both cut off",
         {{ChatRole::User, "Term?"}, {ChatRole::User, "Rent?"}},
         {"user completed Term?", "user completed Rent?", interrupted, interrupted}},
    };
    for (const auto& [name, turns, after] : cases) {
        SCOPED_TRACE(name);
        // A new matter for each row keeps its thread apart from those of earlier rows, which stay
        // in the same backend.
        const ids::Uuid lease = matter(std::string(name));
        for (const auto& t : turns) turn(lease, t.role, std::string(t.content), t.status);
        // Called directly on the running backend, which stands in for a restart. By the second
        // call the answers added by the first are the newest in the thread, so no question is left
        // open; a step that ignored its own marks would double them.
        fail_stopped_runs(state().command_actor, *state().read_pool, *state().clock);
        // A second launch finds nothing more to mark.
        fail_stopped_runs(state().command_actor, *state().read_pool, *state().clock);
        std::vector<std::string> shown;
        const jsonio::Value thread = parsed(get_chat_thread(state(), lease));
        for (const auto& m : thread.items()) {
            // The key is optional and only looked for, not required. Where it is absent the
            // content is shown instead.
            const auto* error = jsonio::first_member(m, "error");
            shown.push_back(member(m, "role").text() + " " + member(m, "status").text() + " " +
                            (error != nullptr ? error->text() : member(m, "content").text()));
        }
        EXPECT_EQ(shown, after);
    }
}

}  // namespace
}  // namespace qlmr::commands
