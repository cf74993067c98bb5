// The 8-bit bilinear Bayer rows: every instruction-set path the processor has against the plain loop, and
// the converter's direct path against its general path on sizes where vector steps overlap, rows go in
// pairs and an odd last row goes alone.
#include "ip/conversion/demosaic.h"
#include "ip_converter_test_util.h"

namespace {

using namespace conv_test;
using pelkora_sdk::ip::BayerTile;
using pelkora_sdk::ip::Bilinear8Path;

// Why: the vector paths handle the row's last step and the second row of a pair on their own; a slip there
// shows only at some widths and row parities.
TEST(IpConverterBilinear8, EveryPathGivesThePlainLoopsBytes) {
    std::mt19937 rng(5);
    const BayerTile tiles[] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};
    for (size_t width : {1, 2, 15, 16, 17, 31, 32, 33, 34, 63, 64, 66, 95, 101, 130}) {
        std::vector<uint8_t> rows(4 * (width + 2));  // one spare sample before and after each row
        for (auto& v : rows) v = static_cast<uint8_t>(rng());
        const uint8_t* src[4];
        for (int k = 0; k < 4; ++k) src[k] = rows.data() + k * (width + 2) + 1;
        for (const BayerTile& tile : tiles)
            for (size_t y : {0, 1})
                for (int count : {1, 2})
                    for (bool bgr : {false, true}) {
                        std::vector<uint8_t> want(2 * 3 * width), got(2 * 3 * width);
                        uint8_t* want_rows[2] = {want.data(), want.data() + 3 * width};
                        pelkora_sdk::ip::Bilinear8Rows(src, count, width, tile, y, bgr, want_rows,
                                                       Bilinear8Path::Plain);
                        for (auto path : {Bilinear8Path::Ssse3, Bilinear8Path::Avx2, Bilinear8Path::Best}) {
                            if (!pelkora_sdk::ip::Bilinear8PathAvailable(path)) continue;
                            std::fill(got.begin(), got.end(), 0);
                            uint8_t* got_rows[2] = {got.data(), got.data() + 3 * width};
                            pelkora_sdk::ip::Bilinear8Rows(src, count, width, tile, y, bgr, got_rows, path);
                            EXPECT_EQ(got, want) << "path " << int(path) << " width " << width << " y " << y << " rows "
                                                 << count << " bgr " << bgr;
                        }
                    }
    }
}

// Why: the direct path pairs output rows and reflects the first and last rows itself; RGBa8 and BGRa8 take
// the general path, whose colours must be the same.
TEST(IpConverterBilinear8, DirectPathAgreesWithGeneralPath) {
    auto c = make_converter(Tarvo::EZtConverterType_t::PixelFormat);
    auto& p = dynamic_cast<Tarvo::IZtPixelFormatConverter&>(*c);
    p.SetBayerInterpolationMethod(Tarvo::EZtBayerInterpolationMethod_t::BiLinear);
    for (const char* src : {"BayerRG8", "BayerGB8"})
        for (auto [w, h] : {std::pair<size_t, size_t>{37, 3}, {70, 2}, {101, 7}, {131, 1}})
            for (bool flip : {false, true})
                for (auto [direct, general] : {std::pair{"RGB8", "RGBa8"}, {"BGR8", "BGRa8"}}) {
                    auto image = make_image(pf(src), w, h, random_samples(pf(src), w, h, 3));
                    p.SetReverseY(flip);
                    p.SetDestinationPixelFormat(epf(pf(direct)));
                    auto fast = convert(*c, image->GetIZtImage());
                    p.SetDestinationPixelFormat(epf(pf(general)));
                    auto slow = samples_of(convert(*c, image->GetIZtImage())->GetIZtImage());
                    std::vector<uint16_t> colours;
                    for (size_t i = 0; i < slow.size(); ++i)
                        if (i % 4 != 3) colours.push_back(slow[i]);
                    EXPECT_EQ(samples_of(fast->GetIZtImage()), colours)
                        << src << " " << w << "x" << h << " flip " << flip << " " << direct;
                }
}

}  // namespace
