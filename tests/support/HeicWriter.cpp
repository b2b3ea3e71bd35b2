#include "tests/support/HeicWriter.h"

#include <libheif/heif.h>

#include <cstring>
#include <memory>

namespace quill::test {

bool canEncodeHeic() {
    heif_init(nullptr);
    return heif_have_encoder_for_format(heif_compression_HEVC) != 0;
}

std::string writeHeic(const std::filesystem::path& path, const QImage& picture, HeicTurn turn,
                      int thumbnail) {
    heif_init(nullptr);
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(),
                                                                   heif_context_free);
    heif_encoder* rawEncoder = nullptr;
    heif_error e =
        heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder);
    if (e.code != heif_error_Ok) return e.message;
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder,
                                                                   heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 90);

    heif_image* rawImage = nullptr;
    e = heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB,
                          heif_chroma_interleaved_RGB, &rawImage);
    if (e.code != heif_error_Ok) return e.message;
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
    e = heif_image_add_plane(image.get(), heif_channel_interleaved, rgb.width(), rgb.height(), 8);
    if (e.code != heif_error_Ok) return e.message;
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(plane + std::ptrdiff_t(y) * stride, rgb.constScanLine(y),
                    std::size_t(rgb.width()) * 3);

    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(
        heif_encoding_options_alloc(), heif_encoding_options_free);
    options->image_orientation = turn == HeicTurn::QuarterClockwise ? heif_orientation_rotate_90_cw
                                                                    : heif_orientation_normal;
    heif_image_handle* handle = nullptr;
    e = heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(),
                                  &handle);
    if (e.code != heif_error_Ok) return e.message;
    if (thumbnail > 0) {
        heif_image_handle* thumb = nullptr;
        e = heif_context_encode_thumbnail(context.get(), image.get(), handle, encoder.get(),
                                          options.get(), thumbnail, &thumb);
        if (thumb) heif_image_handle_release(thumb);
    }
    heif_image_handle_release(handle);
    if (e.code != heif_error_Ok) return e.message;
    e = heif_context_write_to_file(context.get(), path.c_str());
    return e.code == heif_error_Ok ? std::string() : std::string(e.message);
}

}  // namespace quill::test
