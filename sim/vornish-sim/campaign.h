#pragma once
// vornish-sim campaign: power cut at chosen points of one package's update, the board booted
// again on what the cut left, the update let run to its end, and the final state held against
// an uninterrupted run's. See README.md.
#include <cstdint>
#include <string>
#include <vector>

namespace vornish_sim {

struct CampaignOptions {
    std::string package_dir;
    std::string out_dir = "campaign";
    unsigned cuts = 0; // random cuts over the whole update
    uint64_t seed = 1;
    bool every_write = false; // before and after every flash operation and card metadata write
    unsigned max = 0;         // at most this many of the points, evenly sampled (0: all)
    unsigned jobs = 0;        // cuts in flight at once (0: every core)
    unsigned shard = 0, shards = 1;
    std::string self; // the vornish-sim to name in the commands that reproduce a cut
};

// Runs the campaign; writes report.json and cuts.png into out_dir and the failing cuts' table on
// standard output. 0 when every cut recovered, 1 when one did not or the uninterrupted run
// failed, 2 when the campaign cannot be set up.
int campaign_run(const CampaignOptions& options);

// Joins the report.json of shards into out_dir (report.json, cuts.png, the table). Exit status
// as campaign_run.
int campaign_merge(const std::vector<std::string>& reports, const std::string& out_dir);

} // namespace vornish_sim
