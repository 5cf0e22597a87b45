/*
 * Turns a conversation into one streaming request and the returned chunks into typed deltas. The
 * adapter builds the request JSON on the calling thread, then hands it to a detached task that
 * feeds each chunk to a Translator and closes the stream when the client call returns. The
 * Translator owns an Accumulator, which must see a chunk before that chunk's deltas are sent: it
 * gathers argument text by call index and reports when one part of the answer gives way to
 * another. A failed call ends as an error delta, sent before any open text is ended.
 */
#include "orvane/base/sync.h"
#include "orvane/agent/provider/openai/adapter.h"

#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "orvane/agent/provider/http.h"
#include "orvane/agent/provider/wire.h"

namespace orvane::agent::provider::openai {

using types::JSON;

namespace {

bool isImageType(const std::string& t) {
  return t == "image/jpeg" || t == "image/png" || t == "image/gif" || t == "image/webp";
}

JSON textPart(std::string text) { return {{"type", "text"}, {"text", std::move(text)}}; }
JSON imagePart(std::string url) { return {{"type", "image_url"}, {"image_url", {{"url", std::move(url)}}}}; }

// Inline data wins over a URI, and only the listed image types become image parts. Other data is
// pasted into a text part below a label: d.csv holding "a,b" becomes "[File: d.csv, type:
// text/csv]", a newline, then "a,b".
JSON fileContentToPart(const types::FileContent& f) {
  if (!f.Data.empty() && isImageType(f.MediaType)) {
    return imagePart(fmt::format("data:{};base64,{}", f.MediaType, Base64(f.Data)));
  }
  if (f.Data.empty() && !f.URI.empty() && isImageType(f.MediaType)) return imagePart(f.URI);
  if (!f.Data.empty()) return textPart(fmt::format("[File: {}, type: {}]\n{}", f.Filename, f.MediaType, f.Data));
  return textPart(fmt::format("[File: {}, type: {}]", f.Filename, f.MediaType));
}

JSON toolMessage(const types::ToolResultContent& r) {
  return {{"role", "tool"}, {"tool_call_id", r.ToolCallID}, {"content", r.Text}};
}

// One message may give several entries, since each tool result needs a "tool" entry of its own. A
// system or user message with nothing to convert gives none, while an assistant message gives
// exactly one, even with empty text.
JSON toOpenAIMessages(const std::vector<types::Message>& messages) {
  JSON out = JSON::array();
  for (const auto& m : messages) {
    if (const auto* sm = m.As<types::SystemMessage>()) {
      std::string text;
      // A flag instead of a test on `text`, so that an empty text item still gives a system entry
      // while a message of tool results alone does not.
      bool has_text = false;
      for (const auto& c : sm->Content) {
        if (const auto* t = std::get_if<types::TextContent>(&c)) {
          text += t->Text;
          has_text = true;
        }
      }
      if (has_text) out.push_back({{"role", "system"}, {"content", text}});
      for (const auto& c : sm->Content) {
        if (const auto* r = std::get_if<types::ToolResultContent>(&c)) out.push_back(toolMessage(*r));
      }
    } else if (const auto* um = m.As<types::UserMessage>()) {
      JSON parts = JSON::array();
      // Borrowed pointers into um->Content, used before this message is left.
      std::vector<const types::ToolResultContent*> results;
      for (const auto& c : um->Content) {
        if (const auto* t = std::get_if<types::TextContent>(&c)) {
          parts.push_back(textPart(t->Text));
        } else if (const auto* f = std::get_if<types::FileContent>(&c)) {
          parts.push_back(fileContentToPart(*f));
        } else if (const auto* r = std::get_if<types::ToolResultContent>(&c)) {
          results.push_back(r);
        }
      }
      // A lone text part is sent as a plain string. The type check keeps a lone image in array
      // form, because an image has no "text" to lift out.
      if (parts.size() == 1 && parts[0]["type"] == "text") {
        out.push_back({{"role", "user"}, {"content", parts[0]["text"]}});
      } else if (!parts.empty()) {
        out.push_back({{"role", "user"}, {"content", std::move(parts)}});
      }
      for (const auto* r : results) out.push_back(toolMessage(*r));
    } else if (const auto* am = m.As<types::AssistantMessage>()) {
      std::string text;
      JSON calls = JSON::array();
      for (const auto& c : am->Content) {
        if (const auto* t = std::get_if<types::TextContent>(&c)) {
          // Text on both sides of a tool call is joined: "x", a call, "y" gives the content "xy".
          text += t->Text;
        } else if (const auto* u = std::get_if<types::ToolUseContent>(&c)) {
          // Compact, keys in ascending order; absent arguments read "null".
          std::string args = u->Arguments ? Dump(JSON(*u->Arguments)) : "null";
          calls.push_back({{"type", "function"}, {"id", u->ID}, {"function", {{"name", u->Name}, {"arguments", args}}}});
        }
      }
      JSON msg = {{"role", "assistant"}, {"content", text}};
      if (!calls.empty()) msg["tool_calls"] = std::move(calls);
      out.push_back(std::move(msg));
    }
  }
  return out;
}

JSON toOpenAITools(const std::vector<types::ToolDef>& tools) {
  JSON out = JSON::array();
  for (const auto& t : tools) {
    out.push_back({{"type", "function"},
                   {"function",
                    {{"name", t.Name}, {"description", t.Description}, {"parameters", ParameterSchemaToMap(t.Parameters)}}}});
  }
  return out;
}

// Folds a non-object, a missing key and null into nullptr, so callers need one test. The pointer
// leads into `j` and is valid only while `j` lives unchanged.
const JSON* member(const JSON& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() || it->is_null() ? nullptr : &*it;
}
std::string str(const JSON& j, const char* key) {
  const JSON* v = member(j, key);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}
// Anything but a number reads as 0, so a fragment without an "index" is filed under call 0.
std::int64_t num(const JSON& j, const char* key) {
  const JSON* v = member(j, key);
  return v != nullptr && v->is_number() ? v->get<std::int64_t>() : 0;
}

// Merges chunks and tracks which part of the first choice is streaming.
class Accumulator {
 public:
  // What a chunk was carrying. `index` matters for kTool only and stays 0 otherwise, which lets
  // the defaulted comparison tell two tool calls apart yet treat two text chunks as equal. kNone
  // means nothing seen, or nothing completed.
  struct Part {
    enum Kind { kNone, kText, kRefusal, kTool, kFinished } kind = kNone;
    std::int64_t index = 0;
    bool operator==(const Part&) const = default;
  };

  // Adds a chunk; returns the part that this chunk completed, if any.
  Part Add(const JSON& chunk) {
    const JSON* choices = member(chunk, "choices");
    // A chunk without choices, such as the closing usage chunk, leaves prev_ alone and so
    // completes nothing.
    if (choices == nullptr || !choices->is_array() || choices->empty()) return {};
    const JSON* delta = member((*choices)[0], "delta");
    static const JSON kEmpty = JSON::object();
    const JSON& d = delta != nullptr ? *delta : kEmpty;
    if (const JSON* calls = member(d, "tool_calls"); calls != nullptr && calls->is_array()) {
      for (const auto& frag : *calls) {
        // The first fragment creates the entry and later ones append: "{\"a\":" and then "1}"
        // under index 0 make {"a":1}.
        auto& call = calls_[num(frag, "index")];
        // The member test must come first: operator[] on a const JSON object is undefined for a
        // missing key.
        const JSON fn = member(frag, "function") != nullptr ? frag["function"] : JSON::object();
        call.args += str(fn, "arguments");
      }
    }
    Part cur;
    // Presence decides, not length: "content":"" still counts as text. A delta with none of the
    // three keys, such as the {} beside a finish reason, counts as finished.
    if (member(d, "content") != nullptr) {
      cur.kind = Part::kText;
    } else if (member(d, "refusal") != nullptr) {
      cur.kind = Part::kRefusal;
    } else if (const JSON* calls = member(d, "tool_calls"); calls != nullptr && calls->is_array() && !calls->empty()) {
      cur = {Part::kTool, num((*calls)[0], "index")};
    } else {
      cur.kind = Part::kFinished;
    }
    Part done;
    // Reports a part only on a change. Chunks for tool 0, tool 0, tool 1 return none, none, then
    // tool 0. The first chunk has no predecessor and reports nothing.
    if (prev_.kind != Part::kNone && !(cur == prev_)) done = prev_;
    prev_ = cur;
    return done;
  }

  const std::string& Arguments(std::int64_t index) { return calls_[index].args; }

 private:
  struct Call {
    std::string args;
  };
  Part prev_;
  std::map<std::int64_t, Call> calls_;
};

class Translator {
 public:
  explicit Translator(types::DeltaStream out) : out_(std::move(out)) {}

  // Add runs first, so when a call is ended below, its argument text is already gathered.
  void Handle(const JSON& chunk) {
    Accumulator::Part completed = acc_.Add(chunk);
    // Handled before the check on choices, because the usage chunk has an empty choices array.
    // Null or zero usage on other chunks sends nothing.
    if (const JSON* usage = member(chunk, "usage"); usage != nullptr && num(*usage, "total_tokens") > 0) {
      out_.Send(types::UsageDelta{num(*usage, "prompt_tokens"), num(*usage, "completion_tokens"),
                                  num(*usage, "total_tokens")});
    }
    const JSON* choices = member(chunk, "choices");
    if (choices == nullptr || !choices->is_array() || choices->empty()) return;

    // A part that this chunk completed is ended before the chunk's own
    // deltas, so that a call is always ended before the next one starts.
    if (completed.kind == Accumulator::Part::kTool) {
      endOpenCall(completed.index);
    } else if (completed.kind == Accumulator::Part::kText) {
      endText();
    }

    static const JSON kEmpty = JSON::object();
    const JSON* delta = member((*choices)[0], "delta");
    const JSON& d = delta != nullptr ? *delta : kEmpty;
    // An opening chunk with empty content starts no block; TextStart waits for the first real
    // text.
    if (std::string content = str(d, "content"); !content.empty()) {
      if (!text_open_) out_.Send(types::TextStartDelta{});
      text_open_ = true;
      out_.Send(types::TextContentDelta{std::move(content)});
    }
    if (const JSON* calls = member(d, "tool_calls"); calls != nullptr && calls->is_array()) {
      for (const auto& frag : *calls) {
        std::int64_t index = num(frag, "index");
        const JSON fn = member(frag, "function") != nullptr ? frag["function"] : JSON::object();
        if (!started_.contains(index)) {
          endText();
          // The id marks the start of a call; later fragments of the same call are matched by
          // index alone.
          if (std::string id = str(frag, "id"); !id.empty()) {
            // The Accumulator sees changes between chunks only. This covers a single chunk that
            // carries fragments of two calls.
            if (open_call_ && *open_call_ != index) endOpenCall(*open_call_);
            started_.insert(index);
            open_call_ = index;
            out_.Send(types::ToolCallStartDelta{std::move(id), str(fn, "name")});
          }
        }
        if (std::string args = str(fn, "arguments"); !args.empty()) {
          out_.Send(types::ToolCallArgumentDelta{std::move(args)});
        }
      }
    }
  }

  // The error goes out before the end of the text. A call that is still open gets no end delta,
  // since its arguments may be cut short.
  void Finish(const std::optional<base::Error>& err) {
    if (err) out_.Send(types::ErrorDelta{ClassifyError(*err)});
    endText();
  }

 private:
  void endText() {
    if (text_open_) out_.Send(types::TextEndDelta{});
    text_open_ = false;
  }
  void endOpenCall(std::int64_t index) {
    // Makes a second end harmless: a call already ended in the fragment loop can be reported as
    // completed by the next chunk.
    if (!open_call_ || *open_call_ != index) return;
    // Parses the whole gathered text, as a single fragment is seldom valid JSON by itself.
    out_.Send(types::ToolCallEndDelta{ParseObject(acc_.Arguments(index))});
    open_call_.reset();
  }

  types::DeltaStream out_;
  Accumulator acc_;
  bool text_open_ = false;
  // Indices are not removed when a call ends, so a repeated id cannot start the same call twice.
  std::set<std::int64_t> started_;
  std::optional<std::int64_t> open_call_;
};

}  // namespace

// The original error is passed along as the cause, so a cancellation can still be recognised
// through the ProviderError.
base::Error ClassifyError(const base::Error& err) {
  if (const auto* se = err.As<HTTPStatusError>()) {
    return types::NewProviderError("openai", "", types::ClassifyHTTPStatus(se->Status), se->Status, err);
  }
  return types::NewProviderError("openai", "", types::ErrorKindPermanent, 0, err);
}

types::ContentSupport Adapter::ContentSupport() const {
  return {{{"image/jpeg", true}, {"image/png", true}, {"image/gif", true}, {"image/webp", true}, {"application/pdf", true}}};
}

base::Result<types::DeltaStream> Adapter::stream(const base::Context& ctx,
                                                 const std::vector<types::Message>& messages,
                                                 const std::vector<types::ToolDef>& tools,
                                                 const types::ParameterSchema* schema) {
  JSON params = {{"model", model_},
                 {"messages", toOpenAIMessages(messages)},
                 {"stream_options", {{"include_usage", true}}}};
  if (JSON t = toOpenAITools(tools); !t.empty()) params["tools"] = std::move(t);
  if (schema != nullptr) {
    params["response_format"] = {
        {"type", "json_schema"},
        {"json_schema", {{"name", "response"}, {"strict", true}, {"schema", ParameterSchemaToMap(*schema)}}}};
  }
  types::DeltaStream out(types::kProviderStreamCapacity);
  // Everything the task needs is captured by value. It may outlive this Adapter, and the shared
  // pointer keeps the client alive until the call is over.
  base::StartDetachedTask([client = client_, ctx, params = std::move(params), out] {
    Translator t(out);
    auto st = client->StreamChatCompletions(ctx, params, [&](const JSON& chunk) { t.Handle(chunk); });
    t.Finish(st ? std::nullopt : std::optional<base::Error>(st.error()));
    // Finish has to come first, as its deltas need an open stream. Without Close a reader draining
    // the stream would go on waiting.
    out.Close();
  });
  return out;
}

std::shared_ptr<Adapter> NewAdapter(std::string api_key, std::string model,
                                    const std::vector<Adapter::Option>& options) {
  Config cfg;
  for (const auto& opt : options) {
    // Skips an empty std::function, which would throw when called.
    if (opt) opt(cfg);
  }
  ClientConfig cc = DefaultClientConfig(std::move(api_key));
  if (!cfg.baseURL.empty()) cc.BaseURL = cfg.baseURL;
  return std::make_shared<Adapter>(std::make_shared<const Client>(std::move(cc)), std::move(model));
}

Adapter::Option WithBaseURL(std::string base_url) {
  // Assigns a copy, so the same Option can be applied to more than one Config.
  return [base_url = std::move(base_url)](Config& c) { c.baseURL = base_url; };
}

}  // namespace orvane::agent::provider::openai
