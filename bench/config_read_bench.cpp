// Reading a large subscription: the app's whole path (emoji encoding, YAML parse,
// reading into records) against yaml-cpp parsing the same text alone.
//
//   bench-config-read generate FILE      write the generated document
//   bench-config-read parse|read FILE    one measurement in a fresh process, one JSON line
//   bench-config-read phases FILE        time of each step of reading (encode, parse, read)
//
// Each measurement runs in its own process so peak memory is the phase's own:
// the peak-RSS counter is reset after the text is loaded (/proc/self/clear_refs).
#include "proc_status.h"

#include "clash/clash_config.h"
#include "clash/emoji/emoji_util.h"

#include <yaml-cpp/yaml.h>

#include <QCoreApplication>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {
// kFlags and kPlaces are paired by index, so every generated name puts a flag emoji in front of
// its place name and gives the emoji encoder work on each proxy.
const char *const kFlags[] = {"🇭🇰", "🇯🇵", "🇺🇸", "🇸🇬", "🇹🇼", "🇰🇷", "🇬🇧", "🇩🇪"};
const char *const kPlaces[] = {"香港", "日本", "美国", "新加坡", "台湾", "韩国", "英国", "德国"};

std::string generate() {
    std::string out;
    // 3 << 20 is 3,145,728 bytes, reserved up front so appending does not keep regrowing the
    // string.
    out.reserve(3 << 20);
    out += "mixed-port: 7890\nallow-lan: false\nmode: rule\nexternal-controller: 127.0.0.1:9090\n";
    out += "proxies:\n";
    // Proxy i uses pair i % 8; for example, i = 9 gives the name "🇯🇵 日本 9" and port 10009.
    for (int i = 0; i < 10000; ++i) {
        const int k = i % 8;
        out += "  - {name: \"" + std::string(kFlags[k]) + " " + kPlaces[k] + " " +
               std::to_string(i) + "\", type: ss, server: s" + std::to_string(i) +
               ".example.com, port: " + std::to_string(10000 + i) +
               ", cipher: aes-128-gcm, password: \"pw" + std::to_string(i) + "\", udp: true}\n";
    }
    out += "proxy-groups:\n";
    // Every third group is a select group and the others are url-test groups. Member i = (g*31 +
    // m*7) % 10000 is rebuilt with pair i % 8, the same pair the proxy used: g = 1, m = 2 gives
    // 45, "🇰🇷 韩国 45".
    for (int g = 0; g < 300; ++g) {
        const int k = g % 8;
        out += "  - name: \"" + std::string(kFlags[k]) + " 组 " + std::to_string(g) + "\"\n";
        out += g % 3 == 0 ? "    type: select\n" : "    type: url-test\n    url: http://www.gstatic.com/generate_204\n    interval: 300\n";
        out += "    proxies:\n";
        for (int m = 0; m < 30; ++m) {
            const int i = (g * 31 + m * 7) % 10000;
            out += "      - \"" + std::string(kFlags[i % 8]) + " " + kPlaces[i % 8] + " " +
                   std::to_string(i) + "\"\n";
        }
    }
    out += "rules:\n";
    for (int r = 0; r < 20000; ++r) {
        const std::string policy = std::string(kFlags[r % 8]) + " 组 " + std::to_string(r % 300);
        switch (r % 4) {
        case 0:
            out += "  - DOMAIN-SUFFIX,site" + std::to_string(r) + ".example.com," + policy + "\n";
            break;
        case 1:
            out += "  - DOMAIN-KEYWORD,kw" + std::to_string(r) + "," + policy + "\n";
            break;
        case 2:
            out += "  - IP-CIDR,10." + std::to_string(r % 256) + "." + std::to_string(r / 256) +
                   ".0/24," + policy + ",no-resolve\n";
            break;
        default:
            out += "  - DOMAIN," + std::to_string(r) + ".example.org," + policy + "\n";
        }
    }
    // This final catch-all makes 20,001 rules in all.
    out += "  - MATCH,🇭🇰 组 0\n";
    return out;
}

// Writing "5" to clear_refs resets the kernel's peak-RSS mark (VmHWM) for this process.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fputs("usage: bench-config-read generate|parse|read FILE\n", stderr);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "generate") {
        std::ofstream(argv[2], std::ios::binary) << generate();
        return 0;
    }
    std::stringstream buffer;
    // The whole file is read before any clock starts, so disk I/O is outside every figure.
    buffer << std::ifstream(argv[2], std::ios::binary).rdbuf();
    const std::string text = buffer.str();

    // Qt messages are discarded so that logging during reading neither costs time nor mixes into
    // the JSON output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    if (mode == "phases") {
        using Clock = std::chrono::steady_clock;
        auto since = [](Clock::time_point t) {
            return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
        };
        auto t = Clock::now();
        const std::string encoded = EmojiUtil::encodeEmojiUtf8(text);
        const double encodeMs = since(t);
        t = Clock::now();
        // Creating the config falls inside parseMs, while readMs covers only read().
        auto config = ClashConfig::create(QStringLiteral("file:///bench.yaml"));
        const YAML::Node document = YAML::Load(encoded);
        const double parseMs = since(t);
        t = Clock::now();
        config->read(document);
        const double readMs = since(t);
        std::printf("{\"encodeMs\":%.1f,\"parseMs\":%.1f,\"readMs\":%.1f}\n", encodeMs, parseMs,
                    readMs);
        return 0;
    }
    // The reset comes after the text is held, so the peak counts only the phase; baseKb is
    // subtracted from it below.
    resetPeak();
    const long baseKb = statusKb("VmRSS:");
    // The clock stops once the result exists; freeing it is not part of reading.
    const auto start = std::chrono::steady_clock::now();
    size_t items = 0;
    YAML::Node document;
    std::shared_ptr<ClashConfig> config;
    if (mode == "parse") {
        // Parse mode loads the raw text without emoji encoding. For the generated file, items is
        // 10,000 proxies plus 20,001 rules = 30,001.
        document = YAML::Load(text);
        items = document["proxies"].size() + document["rules"].size();
    } else {
        config = ClashConfig::create(QStringLiteral("file:///bench.yaml"));
        // Read mode goes through parseDocument on the raw text, i.e. the app's whole path.
        config->parseDocument(text);
        items = size_t(config->proxies.size() + config->rules.size());
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const long peakKb = statusKb("VmHWM:");
    std::printf("{\"mode\":\"%s\",\"bytes\":%zu,\"items\":%zu,\"ms\":%.1f,\"peakMiB\":%.1f}\n",
                mode.c_str(), text.size(), items, ms, double(peakKb - baseKb) / 1024.0);
    return 0;
}
