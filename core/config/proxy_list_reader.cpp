#include "config/proxy_list_reader.h"

#include <map>
#include <memory>
#include <sstream>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

namespace core {

namespace {

/// Thrown by the event handler when the document cannot be split faithfully.
struct ProxyListUnsplittable {};

/// Which part of the document a node belongs to, for anchors: the rest, the list node itself,
/// or one entry (0, 1, ...).
constexpr long kProxyListRestPart = -1;
constexpr long kProxyListNodePart = -2;

/// Writes one entry's events out as YAML text (what yaml-cpp's own writer of events does; that
/// one is not exported by the shared library). Tags yaml-cpp infers ("?", "!") are left out,
/// as a dump of the entry's tree leaves them out.
class ProxyEntryWriter {
public:
    void on_null(YAML::anchor_t anchor) {
        begin_node();
        props({}, anchor);
        m_out << YAML::Null;
    }
    void on_alias(YAML::anchor_t anchor) {
        begin_node();
        m_out << YAML::Alias(std::to_string(anchor));
    }
    void on_scalar(const std::string &tag, YAML::anchor_t anchor, const std::string &value) {
        begin_node();
        props(tag, anchor);
        m_out << value;
    }
    void on_sequence_start(const std::string &tag, YAML::anchor_t anchor,
                           YAML::EmitterStyle::value style) {
        begin_node();
        props(tag, anchor);
        container_style(style);
        m_out << YAML::BeginSeq;
        m_states.push_back(State::SequenceEntry);
    }
    void on_map_start(const std::string &tag, YAML::anchor_t anchor,
                      YAML::EmitterStyle::value style) {
        begin_node();
        props(tag, anchor);
        container_style(style);
        m_out << YAML::BeginMap;
        m_states.push_back(State::Key);
    }
    void on_sequence_end() {
        m_out << YAML::EndSeq;
        m_states.pop_back();
    }
    void on_map_end() {
        m_out << YAML::EndMap;
        m_states.pop_back();
    }

    bool good() const { return m_out.good(); }
    std::string text() const { return m_out.c_str(); }

private:
    enum class State { SequenceEntry, Key, Value };

    void begin_node() {
        if (m_states.empty())
            return;
        State &state = m_states.back();
        if (state == State::Key) {
            m_out << YAML::Key;
            state = State::Value;
        } else if (state == State::Value) {
            m_out << YAML::Value;
            state = State::Key;
        }
    }
    void props(const std::string &tag, YAML::anchor_t anchor) {
        if (!tag.empty() && tag != "?" && tag != "!")
            m_out << YAML::VerbatimTag(tag);
        if (anchor)
            m_out << YAML::Anchor(std::to_string(anchor));
    }
    void container_style(YAML::EmitterStyle::value style) {
        if (style == YAML::EmitterStyle::Flow)
            m_out << YAML::Flow;
        else if (style == YAML::EmitterStyle::Block)
            m_out << YAML::Block;
    }

    YAML::Emitter m_out;
    std::vector<State> m_states;
};

/// Walks the parser's events once: entries of the top-level `proxies:` list are written out one
/// by one through a writer of their own; everything else is only followed, so that the
/// list's place in the text is known.
class ProxyListSplitter final : public YAML::EventHandler {
public:
    explicit ProxyListSplitter(ProxyListReader::Split &out) : m_out(out) {}

    std::optional<YAML::Mark> list_start, list_end;

    void OnDocumentStart(const YAML::Mark &) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark &mark, YAML::anchor_t anchor) override {
        if (m_frames.empty())
            throw ProxyListUnsplittable{}; // the top level is not a map
        if (m_list_value_next) {
            m_list_value_next = false; // `proxies:` without a value: nothing to split
        }
        node_start(mark, anchor);
        if (m_entry)
            m_entry->on_null(anchor);
        node_done();
    }

    void OnAlias(const YAML::Mark &mark, YAML::anchor_t anchor) override {
        if (m_frames.empty() || m_list_value_next)
            throw ProxyListUnsplittable{};
        node_start(mark, 0);
        // An alias must stay within its part: the entry's own text, or the rest's.
        const auto owner = m_anchor_parts.find(anchor);
        if (owner == m_anchor_parts.end() || owner->second != current_part())
            throw ProxyListUnsplittable{};
        if (m_entry)
            m_entry->on_alias(anchor);
        node_done();
    }

    void OnScalar(const YAML::Mark &mark, const std::string &tag, YAML::anchor_t anchor,
                  const std::string &value) override {
        if (m_frames.empty() || m_list_value_next)
            throw ProxyListUnsplittable{};
        Frame &parent = m_frames.back();
        const bool key = parent.is_map && parent.expect_key;
        if (key && parent.role == Role::TopLevel && value == "proxies") {
            if (m_seen_list_key)
                throw ProxyListUnsplittable{}; // which one a lookup finds is not ours to pick
            m_seen_list_key = true;
            m_list_value_next_pending = true;
        }
        node_start(mark, anchor);
        if (m_entry) {
            // Written out again, a quoted "<<" would come back as a merge key.
            if (key && value == "<<" && tag == "!")
                throw ProxyListUnsplittable{};
            m_entry->on_scalar(tag, anchor, value);
        }
        node_done();
    }

    void OnSequenceStart(const YAML::Mark &mark, const std::string &tag, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value style) override {
        if (m_frames.empty())
            throw ProxyListUnsplittable{};
        if (m_list_value_next) {
            m_list_value_next = false;
            if (!tag.empty() && tag != "?" && tag != "!")
                throw ProxyListUnsplittable{};
            list_start = mark;
            m_out.has_list = true;
            if (anchor)
                m_anchor_parts[anchor] = kProxyListNodePart;
            m_frames.push_back({false, true, Role::List});
            return;
        }
        node_start(mark, anchor);
        if (m_entry)
            m_entry->on_sequence_start(tag, anchor, style);
        m_frames.push_back({false, true, Role::Inner});
    }

    void OnSequenceEnd() override { container_end(&ProxyEntryWriter::on_sequence_end); }

    void OnMapStart(const YAML::Mark &mark, const std::string &tag, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value style) override {
        if (m_frames.empty()) {
            // Blanking lines keeps a block map intact; a flow map's braces could share them.
            if (style == YAML::EmitterStyle::Flow)
                throw ProxyListUnsplittable{};
            if (anchor)
                m_anchor_parts[anchor] = kProxyListRestPart;
            m_frames.push_back({true, true, Role::TopLevel});
            return;
        }
        if (m_list_value_next)
            throw ProxyListUnsplittable{}; // `proxies:` as a map: the tree reports it
        node_start(mark, anchor);
        if (m_entry)
            m_entry->on_map_start(tag, anchor, style);
        m_frames.push_back({true, true, Role::Inner});
    }

    void OnMapEnd() override { container_end(&ProxyEntryWriter::on_map_end); }

private:
    enum class Role { TopLevel, List, Inner };
    struct Frame {
        bool is_map;
        bool expect_key;
        Role role;
    };

    long current_part() const {
        return m_entry ? long(m_out.entries.size()) - 1 : kProxyListRestPart;
    }

    /// Every node but the top level and the list passes here first.
    void node_start(const YAML::Mark &mark, YAML::anchor_t anchor) {
        Frame &parent = m_frames.back();
        if (parent.role == Role::TopLevel && parent.expect_key && list_start && !list_end)
            list_end = mark; // the key after the list: the list's lines end here
        if (parent.role == Role::List && !m_entry) {
            m_out.entries.push_back({std::string(), mark.line + 1});
            m_entry = std::make_unique<ProxyEntryWriter>();
        }
        if (anchor)
            m_anchor_parts[anchor] = current_part();
    }

    void container_end(void (ProxyEntryWriter::*forward)()) {
        const Frame ended = m_frames.back();
        m_frames.pop_back();
        if (ended.role == Role::TopLevel)
            return;
        if (ended.role == Role::List) {
            node_done();
            return;
        }
        if (m_entry)
            ((*m_entry).*forward)();
        node_done();
    }

    /// After a node ended: a map alternates keys and values; an entry of the list is complete.
    void node_done() {
        if (m_frames.empty())
            return;
        Frame &parent = m_frames.back();
        if (parent.role == Role::List && m_entry) {
            if (!m_entry->good())
                throw ProxyListUnsplittable{};
            m_out.entries.back().text = m_entry->text();
            m_entry.reset();
        }
        if (parent.is_map) {
            parent.expect_key = !parent.expect_key;
            // The `proxies` key just ended: its value comes next.
            if (m_list_value_next_pending) {
                m_list_value_next_pending = false;
                m_list_value_next = true;
            }
        }
    }

    ProxyListReader::Split &m_out;
    std::vector<Frame> m_frames;
    std::map<YAML::anchor_t, long> m_anchor_parts;
    std::unique_ptr<ProxyEntryWriter> m_entry;
    bool m_seen_list_key = false;
    bool m_list_value_next_pending = false;
    bool m_list_value_next = false;
};

/// Offsets where each line of `text` starts. yaml-cpp counts lines by line feeds alone.
std::vector<std::size_t> proxy_list_line_starts(std::string_view text) {
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            starts.push_back(i + 1);
    }
    return starts;
}

} // namespace

std::optional<ProxyListReader::Split> ProxyListReader::split(std::string_view yaml) {
    // A byte-order mark shifts the first line's columns.
    if (yaml.substr(0, 3) == "\xEF\xBB\xBF")
        return std::nullopt;
    const std::vector<std::size_t> starts = proxy_list_line_starts(yaml);
    Split out;
    std::optional<YAML::Mark> start, end;
    try {
        std::istringstream stream{std::string(yaml)};
        YAML::Parser parser(stream);
        ProxyListSplitter splitter(out);
        if (!parser.HandleNextDocument(splitter))
            return std::nullopt;
        start = splitter.list_start;
        end = splitter.list_end;
    } catch (const ProxyListUnsplittable &) {
        return std::nullopt;
    } catch (const YAML::Exception &) {
        return std::nullopt; // the whole tree's reading reports it
    }
    out.rest.assign(yaml);
    if (!start)
        return out;
    // The list's value is blanked from where it starts to the line of the next top-level key
    // (or the end): line breaks stay, so every other line keeps its number.
    if (std::size_t(start->line) >= starts.size())
        return std::nullopt;
    const std::size_t line_start = starts[std::size_t(start->line)];
    const std::size_t from = line_start + std::size_t(start->column);
    if (from > yaml.size())
        return std::nullopt;
    for (std::size_t i = line_start; i < from; ++i) {
        if (static_cast<unsigned char>(yaml[i]) >= 0x80)
            return std::nullopt; // columns would not be bytes
    }
    std::size_t to = yaml.size();
    if (end) {
        if (std::size_t(end->line) >= starts.size() || end->line <= start->line)
            return std::nullopt;
        to = starts[std::size_t(end->line)];
    }
    for (std::size_t i = from; i < to; ++i) {
        if (out.rest[i] != '\n')
            out.rest[i] = ' ';
    }
    return out;
}

} // namespace core
