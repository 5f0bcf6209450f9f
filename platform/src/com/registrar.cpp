/*
 * Runs registry scripts that add or remove keys under HKCR. RunRegistryScript first expands the
 * %NAME% placeholders, then ScriptParser turns the text into a tree of ScriptKey nodes, and
 * Register or Unregister walks that tree against the store. Parsing finishes before the store is
 * touched, so a malformed script changes nothing. The store is changed in memory only; saving it
 * is left to the caller.
 */
#include <memory>

#include "plat/com_base.h"
#include "plat/com_registry.h"

namespace plat {

namespace {

// The mode steers removal: Plain goes once it has no subkeys left, NoRemove stays, and ForceRemove
// goes with its whole subtree. An absent default_value means none is written, which differs from
// an empty one.
struct ScriptKey {
  enum class Mode { Plain, NoRemove, ForceRemove } mode = Mode::Plain;
  std::string name;
  std::optional<std::string> default_value;
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<ScriptKey> subkeys;
};

// Keywords are recognised only as Word, so a quoted 'val' or 'NoRemove' can still serve as a key
// name.
struct Token {
  enum Kind { End, Open, Close, Equals, Word, Quoted } kind;
  std::string text;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Setting bit 0x20 folds ASCII letter case: 'V' is 0x56 and becomes 0x76, 'v'.
bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

class ScriptParser {
 public:
  explicit ScriptParser(std::string_view s) : s_(s) {}

  bool ParseScript(std::vector<ScriptKey>* roots) {
    Token t;
    while (Next(&t) && t.kind != Token::End) {
      if (t.kind != Token::Word || !(SameWord(t.text, "HKCR") || SameWord(t.text, "HKEY_CLASSES_ROOT"))) return false;
      ScriptKey root;
      // Unregistering must never delete HKCR itself, so the root is marked NoRemove whatever the
      // script says. Both spellings of the root are stored as "HKCR", the prefix used in the
      // store's paths.
      root.mode = ScriptKey::Mode::NoRemove;
      root.name = "HKCR";
      if (!Next(&t) || t.kind != Token::Open || !ParseBlock(&root, 0)) return false;
      roots->push_back(std::move(root));
    }
    return ok_;
  }

 private:
  // Bounds the recursion of ParseBlock, and so also that of Register and Unregister over the
  // resulting tree.
  static constexpr int kMaxDepth = 32;

  // After '{': keys and values up to the matching '}'.
  bool ParseBlock(ScriptKey* parent, int depth) {
    if (depth > kMaxDepth) return false;
    Token t;
    for (;;) {
      if (!Next(&t)) return false;
      if (t.kind == Token::Close) return true;
      if (t.kind == Token::Word && SameWord(t.text, "val")) {
        Token name, eq;
        std::string data;
        if (!Next(&name) || (name.kind != Token::Word && name.kind != Token::Quoted)) return false;
        if (!Next(&eq) || eq.kind != Token::Equals || !ParseText(&data)) return false;
        parent->values.emplace_back(name.text, data);
        continue;
      }
      ScriptKey key;
      if (t.kind == Token::Word && SameWord(t.text, "NoRemove")) {
        key.mode = ScriptKey::Mode::NoRemove;
        if (!Next(&t)) return false;
      } else if (t.kind == Token::Word && SameWord(t.text, "ForceRemove")) {
        key.mode = ScriptKey::Mode::ForceRemove;
        if (!Next(&t)) return false;
      }
      // This also catches a missing '}': at the end of the text Next succeeds with an End token,
      // which is not a name. A backslash is refused because a name is a single path component.
      if ((t.kind != Token::Word && t.kind != Token::Quoted) || t.text.empty() ||
          t.text.find('\\') != std::string::npos)
        return false;
      key.name = t.text;
      Token after;
      // Both the value and the block after a key name are optional. Each is tried by reading one
      // token ahead, and pos_ is put back when the token belongs to whatever follows.
      const std::size_t mark = pos_;
      if (!Next(&after)) return false;
      if (after.kind == Token::Equals) {
        std::string data;
        if (!ParseText(&data)) return false;
        key.default_value = data;
      } else {
        pos_ = mark;
      }
      const std::size_t mark2 = pos_;
      if (!Next(&after)) return false;
      if (after.kind == Token::Open) {
        if (!ParseBlock(&key, depth + 1)) return false;
      } else {
        pos_ = mark2;
      }
      parent->subkeys.push_back(std::move(key));
    }
  }

  // "s 'text'"
  bool ParseText(std::string* out) {
    Token type, text;
    if (!Next(&type) || type.kind != Token::Word || !SameWord(type.text, "s")) return false;
    if (!Next(&text) || text.kind != Token::Quoted) return false;
    *out = text.text;
    return true;
  }

  // Reads one token. Reaching the end of the text is a success with kind End; false is returned
  // only for a quoted text that is never closed.
  bool Next(Token* t) {
    while (pos_ < s_.size() && IsSpace(s_[pos_])) ++pos_;
    t->text.clear();
    if (pos_ >= s_.size()) return t->kind = Token::End, true;
    const char c = s_[pos_];
    // A brace counts as a block mark only when whitespace or the end follows it, so an unquoted
    // GUID such as {0000...} reads as one word.
    const bool alone = pos_ + 1 >= s_.size() || IsSpace(s_[pos_ + 1]);
    if (c == '{' && alone) return ++pos_, t->kind = Token::Open, true;
    if (c == '}' && alone) return ++pos_, t->kind = Token::Close, true;
    if (c == '=') return ++pos_, t->kind = Token::Equals, true;
    if (c == '\'') {
      for (++pos_; pos_ < s_.size(); ++pos_) {
        if (s_[pos_] == '\'') {
          // Two quotes in a row stand for one quote inside the text: 'it''s' gives it's.
          if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '\'') {
            t->text += '\'';
            ++pos_;
            continue;
          }
          ++pos_;
          t->kind = Token::Quoted;
          return true;
        }
        t->text += s_[pos_];
      }
      return ok_ = false;
    }
    while (pos_ < s_.size() && !IsSpace(s_[pos_]) && s_[pos_] != '=' && s_[pos_] != '\'') t->text += s_[pos_++];
    t->kind = Token::Word;
    return true;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Replaces %NAME% with its value and %% with a single percent sign. An unknown name or an unpaired
// % fails the whole script. Inserted values are not scanned again, so a % inside one is kept as it
// is.
bool Substitute(std::string_view script, const std::map<std::string, std::string>& repl, std::string* out) {
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '%') {
      *out += script[i];
      continue;
    }
    const std::size_t end = script.find('%', i + 1);
    if (end == std::string_view::npos) return false;
    const std::string name(script.substr(i + 1, end - i - 1));
    if (name.empty()) {
      *out += '%';
    } else {
      auto it = repl.find(name);
      if (it == repl.end()) return false;
      // Doubling the quotes keeps a value such as /opt/it's/a.so from ending the quoted text
      // early; Next turns each pair back into one.
      for (char c : it->second) *out += c == '\'' ? std::string("''") : std::string(1, c);  // inside 'quotes'
    }
    i = end;
  }
  return true;
}

void Register(RegistryStore& store, const ScriptKey& key, const std::string& parent) {
  const std::string path = parent.empty() ? key.name : parent + "\\" + key.name;
  // The old subtree has to go before the key is created, so that nothing from an earlier
  // registration survives.
  if (key.mode == ScriptKey::Mode::ForceRemove) store.DeleteTree(path);
  store.CreateKey(path);
  if (key.default_value) store.SetValue(path, "", *key.default_value);
  for (const auto& [name, data] : key.values) store.SetValue(path, name, data);
  for (const auto& sub : key.subkeys) Register(store, sub, path);
}

void Unregister(RegistryStore& store, const ScriptKey& key, const std::string& parent) {
  const std::string path = parent.empty() ? key.name : parent + "\\" + key.name;
  if (key.mode == ScriptKey::Mode::ForceRemove) {
    store.DeleteTree(path);
    return;
  }
  // Subkeys go first, so a plain key that held just the script's own subkeys is empty by the time
  // it is tested below. If others have added subkeys, the key stays and loses only its listed
  // values.
  for (const auto& sub : key.subkeys) Unregister(store, sub, path);
  if (key.mode == ScriptKey::Mode::NoRemove || !store.KeyExists(path)) return;
  if (store.SubKeys(path).empty())
    store.DeleteTree(path);
  else
    for (const auto& [name, data] : key.values) store.DeleteValue(path, name);
}

}  // namespace

HRESULT RunRegistryScript(RegistryStore& store, std::string_view script, bool do_register,
                          const std::map<std::string, std::string>& replacements) {
  std::string text;
  if (!Substitute(script, replacements, &text)) return DISP_E_EXCEPTION;
  std::vector<ScriptKey> roots;
  if (!ScriptParser(text).ParseScript(&roots)) return DISP_E_EXCEPTION;
  for (const auto& root : roots) {
    if (do_register)
      Register(store, root, "");
    else
      Unregister(store, root, "");
  }
  return S_OK;
}

}  // namespace plat
