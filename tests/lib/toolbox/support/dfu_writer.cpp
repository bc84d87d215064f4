// Running the independent DfuSe writer from the tests.
#include "dfu_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "storage_fixture.h"

namespace dfu_test {

namespace {

// A scratch folder for this process, removed when it ends.
class Scratch {
  public:
    Scratch() {
        char name[] = "/tmp/dfu_test_XXXXXX";
        dir_ = mkdtemp(name);
    }
    ~Scratch() { std::filesystem::remove_all(dir_); }
    std::string next(const char* extension) {
        return dir_ + "/" + std::to_string(count_++) + extension;
    }

  private:
    std::string dir_;
    int count_ = 0;
};

Scratch& scratch() {
    static Scratch instance;
    return instance;
}

void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The writer lives beside the tests it serves.
std::string writer_script() {
    return (std::filesystem::path(__FILE__).parent_path().parent_path() / "update_lib" / "dfu" /
            "make_dfuse.py")
        .string();
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string describe(const Image& image) {
    std::ostringstream json;
    json << "{\"targets\": [";
    for (size_t t = 0; t < image.targets.size(); t++) {
        const Target& target = image.targets[t];
        json << (t ? ", " : "") << "{\"name\": " << json_string(target.name);
        if (target.declared_elements)
            json << ", \"declared_elements\": " << *target.declared_elements;
        if (target.declared_size)
            json << ", \"declared_size\": " << *target.declared_size;
        json << ", \"signature\": " << json_string(target.signature);
        json << ", \"elements\": [";
        for (size_t e = 0; e < target.elements.size(); e++) {
            const Element& element = target.elements[e];
            json << (e ? ", " : "") << "{\"address\": " << element.address
                 << ", \"data\": " << json_string(scratch_file(element.data));
            if (element.declared_size)
                json << ", \"declared_size\": " << *element.declared_size;
            json << "}";
        }
        json << "]}";
    }
    json << "]";
    if (image.declared_targets)
        json << ", \"declared_targets\": " << *image.declared_targets;
    if (image.cut)
        json << ", \"cut\": " << *image.cut;
    json << ", \"signature\": " << json_string(image.signature)
         << ", \"version\": " << image.version
         << ", \"image_size_delta\": " << image.image_size_delta << ", \"vendor\": " << image.vendor
         << ", \"product\": " << image.product << ", \"device\": " << image.device
         << ", \"bcd_dfu\": " << image.bcd_dfu
         << ", \"dfu_signature\": " << json_string(image.dfu_signature)
         << ", \"suffix_length\": " << image.suffix_length
         << ", \"suffix\": " << (image.suffix ? "true" : "false") << "}";
    return json.str();
}

} // namespace

std::string scratch_file(const std::vector<uint8_t>& bytes) {
    std::string path = scratch().next(".bin");
    write_bytes(path, bytes);
    return path;
}

DfuseFile make_dfuse(const Image& image) {
    std::string layout = scratch().next(".json");
    std::string text = describe(image);
    write_bytes(layout, std::vector<uint8_t>(text.begin(), text.end()));
    DfuseFile file{scratch().next(".dfu"), {}};
    std::string output;
    int status = storage_test::run_command(
        "python3 " + writer_script() + " " + layout + " " + file.path, &output);
    EXPECT_EQ(status, 0) << output;
    file.bytes = read_bytes(file.path);
    return file;
}

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i++)
        bytes[i] = uint8_t(seed * 29 + i * 7 + (i >> 8) * 3 + (i >> 13) * 11);
    return bytes;
}

Image one_target(std::vector<Element> elements) {
    Image image;
    image.targets.push_back(Target{std::move(elements)});
    return image;
}

} // namespace dfu_test
