"""Helpers of the image-processing tests: images made from numpy arrays and their pixels as arrays."""
import numpy as np


def image(pk, array, fmt, width=None):
    """An owning image of `fmt` holding `array`: height x width (x channels) samples, or packed rows of bytes
    (then `width` is the image's width in pixels)."""
    a = np.ascontiguousarray(array)
    return pk.PyZtImage.create_from_data(width or a.shape[1], a.shape[0],
                                         getattr(pk.EZtPixelFormatNamingConvention, fmt), a.tobytes())


def pixels(img, dtype=np.uint8, channels=1):
    """The image's memory as height x width (x channels) samples, without copying."""
    a = np.frombuffer(img.get_image_data(), dtype)
    return a.reshape(img.height, img.width, channels) if channels > 1 else a.reshape(img.height, img.width)


def per_plane(a, fmt, fn):
    """fn applied to each plane a neighbourhood filter works on: a Bayer image's same-colour sub-grids, a colour
    image's channels (alpha, a fourth, kept), a mono image as it is."""
    out = a.copy()
    if fmt.startswith("Bayer"):
        for y in range(2):
            for x in range(2):
                out[y::2, x::2] = fn(a[y::2, x::2])
    elif a.ndim == 3:
        for c in range(min(a.shape[2], 3)):
            out[..., c] = fn(a[..., c])
    else:
        out[:] = fn(a)
    return out


def camera_picture(height, width, channels=3, seed=3):
    """Smooth areas, edges and a little noise, as a camera gives: JPEG's own kind of picture."""
    y, x = np.mgrid[0:height, 0:width]
    noise = np.random.default_rng(seed).integers(0, 3, (height, width, channels))
    planes = [x * 255 // width, y * 255 // height, ((x // 16 + y // 16) & 1) * 120 + 60]
    a = np.stack([planes[k % 3] for k in range(channels)], -1) + noise
    return np.clip(a, 0, 255).astype(np.uint8).squeeze()


def psnr(a, b):
    mse = np.mean((a.astype(float) - b.astype(float)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)


def pillow_jpeg_psnr(array, quality):
    """The PSNR of a standard encoder, Pillow, at `quality` and the filers' chroma subsampling (4:2:0 below
    quality 90, 4:4:4 from 90)."""
    import io
    from PIL import Image
    out = io.BytesIO()
    Image.fromarray(array).save(out, "JPEG", quality=quality, subsampling=0 if quality >= 90 else 2)
    return psnr(np.asarray(Image.open(out)), array)
