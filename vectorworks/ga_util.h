// The measurement-protocol back end of usage telemetry: the same events as SAUtil,
// sent through the analytics facade to the GA4 measurement-protocol client instead of
// the analytics kit. Each event carries the super properties merged into its own, every
// property as text. Posts are started and left running; nothing is reported back.
//
// Which back end the module uses is fixed when it is built (SAUtil::getInstance).
#pragma once

#include <string>

#include "vectorworks/telemetry.h"

namespace vectorworks {

class GAUtil : public SAUtil {
public:
    // serviceBaseUrl: scheme and host of the analytics service (kept, not used here).
    explicit GAUtil(const std::string& serviceBaseUrl);
    ~GAUtil() override;

    // Reads the client id and registers the super properties (the kit is not
    // started), then starts the measurement protocol in mode 3 for the product
    // "vectorworks": its client, and the first-visit events of a first run.
    void init() override;
    // Reports the event at once with the super properties merged into its own (a super
    // property replaces an event property of the same key), every property as its JSON
    // text, strings without their double quotes. True when the post was started.
    bool track(const std::string& event, const PropertiesNode& properties) override;
    // Resets the measurement-protocol client.
    void shutdown() override;

    // The event's properties with the super properties merged in: strings, integers
    // (as 32-bit), booleans and lists of strings; keys that are empty are skipped.
    PropertiesNode mergeProperties(const PropertiesNode& properties) const;
};

// Replaces the first occurrence of pattern with replacement, searching again from the
// start, until the pattern no longer occurs. An empty pattern changes nothing; a
// replacement that holds the pattern replaces each occurrence once, left to right.
std::string replaceAll(std::string text, const std::string& pattern,
                       const std::string& replacement);

}  // namespace vectorworks
