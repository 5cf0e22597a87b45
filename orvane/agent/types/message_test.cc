/*
 * Checks the message types, the transcript, tree paths, identifiers and deltas of the vocabulary.
 * The static assertions run at compile time, so a block let into the wrong family stops the build
 * before any test starts. The tests share no state and can run in any order.
 */
#include <regex>
#include <set>
#include <type_traits>

#include <gtest/gtest.h>

#include "orvane/agent/types/types.h"

namespace orvane::agent::types {
namespace {

// Family membership is a property of the types: blocks outside a family do
// not convert into it.
static_assert(!std::is_constructible_v<UserContent, ToolUseContent>);
static_assert(!std::is_constructible_v<SystemContent, ToolUseContent>);
static_assert(!std::is_constructible_v<SystemContent, FileContent>);
static_assert(!std::is_constructible_v<SystemContent, FeedbackContent>);
static_assert(!std::is_constructible_v<AssistantContent, ToolResultContent>);
static_assert(!std::is_constructible_v<AssistantContent, ConfigContent>);
static_assert(!std::is_constructible_v<AssistantContent, FileContent>);
static_assert(std::is_constructible_v<UserContent, FeedbackContent>);
static_assert(std::is_constructible_v<SystemContent, ToolResultContent>);

TEST(MessageTest, RolesAndHelpers) {
  Message s = NewSystemMessage("sys");
  Message u = NewUserMessage("hi");
  // Two blocks of different types in one message, which gives the ContentSize of 2 checked below.
  Message a = AssistantMessage{{TextContent{"yo"}, ToolUseContent{"c1", "t", std::nullopt}}};
  EXPECT_EQ(s.Role(), "system");
  EXPECT_EQ(u.Role(), "user");
  EXPECT_EQ(a.Role(), "assistant");
  EXPECT_EQ(a.ContentSize(), 2u);
  ASSERT_NE(u.As<UserMessage>(), nullptr);
  EXPECT_EQ(u.As<SystemMessage>(), nullptr);
  EXPECT_EQ(std::get<TextContent>(u.As<UserMessage>()->Content[0]).Text, "hi");

  Message results = NewToolResultMessage({{"c1", "one"}, {"c2", "two"}});
  const auto* sm = results.As<SystemMessage>();
  ASSERT_NE(sm, nullptr);
  ASSERT_EQ(sm->Content.size(), 2u);
  EXPECT_EQ(std::get<ToolResultContent>(sm->Content[1]).ToolCallID, "c2");
  // An empty result list gives a message with no blocks, not one with an empty block.
  EXPECT_TRUE(NewToolResultMessage({}).Content.empty());

  // Copies share the immutable message and compare equal by content.
  Message copy = u;
  // The copy holds the same pointer, so equality succeeds without looking at the content. The next
  // check uses a separately built message and has to compare by value.
  EXPECT_EQ(copy, u);
  EXPECT_EQ(Message(NewUserMessage("hi")), u);
  // The text is the same but the variant holds another kind, and that alone makes the messages
  // unequal.
  EXPECT_NE(Message(NewSystemMessage("hi")), u);
}

TEST(MessageTest, MessagesToText) {
  // Includes config, feedback and tool-use blocks next to printed ones, to show that they leave
  // neither text nor a blank line. The last result contains a line feed, which is copied
  // unchanged, so one block can span two lines of the transcript.
  std::vector<Message> msgs = {
      NewSystemMessage("Be brief"),
      UserMessage{{TextContent{"Hi"}, FileContent{"file://a", "application/pdf", "", "a.pdf"},
                   ConfigContent{"m", 3, std::nullopt, false},
                   FeedbackContent{"n", RatingPositive, ""}}},
      AssistantMessage{{TextContent{"Hello"}, ToolUseContent{"t1", "calc", JSONObject{}}}},
      NewToolResultMessage({{"t1", "42"}}),
      UserMessage{{ToolResultContent{"t2", "multi\nline"}}},
  };
  EXPECT_EQ(MessagesToText(msgs),
            "System: Be brief\n"
            "User: Hi\n"
            "User: [file: a.pdf (application/pdf)]\n"
            "Assistant: Hello\n"
            "Tool Result [t1]: 42\n"
            "Tool Result [t2]: multi\nline\n");
  EXPECT_EQ(MessagesToText({}), "");
}

TEST(TreePathTest, StringParentAncestor) {
  TreePath p{0, 2, 1};
  EXPECT_EQ(p.String(), "0/2/1");
  EXPECT_EQ(p.Parent(), (TreePath{0, 2}));
  // The parent of a one-element path is the empty path, and the empty path is its own parent, so a
  // loop climbing by Parent() has to stop on empty.
  EXPECT_EQ(TreePath{5}.Parent(), TreePath{});
  EXPECT_EQ(TreePath{}.Parent(), TreePath{});
  EXPECT_EQ(TreePath{}.String(), "");
  EXPECT_TRUE((TreePath{0, 2}).IsAncestorOf(p));
  EXPECT_FALSE((TreePath{0, 2}).IsAncestorOf(TreePath{0, 3}));
  // Ancestry is strict: a path is not its own ancestor. The empty path is an ancestor of {7} but
  // not of itself.
  EXPECT_FALSE(p.IsAncestorOf(p));
  EXPECT_TRUE(TreePath{}.IsAncestorOf(TreePath{7}));
  EXPECT_FALSE(TreePath{}.IsAncestorOf(TreePath{}));
  EXPECT_FALSE(p.IsAncestorOf(TreePath{0, 2}));
}

TEST(IDTest, RandomVersion4Uuids) {
  // The fixed 4 is the version digit, and [89ab] is the variant digit, whose top two bits are 10.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = NewID();
    ASSERT_TRUE(std::regex_match(id, uuid)) << id;
    seen.insert(id);
  }
  // A set drops duplicates, so a size of 1000 means that no identifier was repeated.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(DeltaTest, NamesAndNesting) {
  Delta inner = TextContentDelta{"x"};
  // The inner delta is held through a shared pointer, and naming the outer one does not look
  // inside it.
  Delta outer = ToolExecDelta{"c1", std::make_shared<const Delta>(inner)};
  EXPECT_EQ(DeltaName(outer), "ToolExecDelta");
  const auto* exec = std::get_if<ToolExecDelta>(&outer);
  ASSERT_NE(exec, nullptr);
  EXPECT_EQ(DeltaName(*exec->Inner), "TextContentDelta");
  EXPECT_EQ(DeltaName(Delta(MarkerDelta{})), "MarkerDelta");
}

}  // namespace
}  // namespace orvane::agent::types
