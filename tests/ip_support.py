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


def psnr(a, b):
    mse = np.mean((a.astype(float) - b.astype(float)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255.0 ** 2 / mse)

