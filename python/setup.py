"""Build the zel package: a C extension against libzel, found through
pkg-config (PKG_CONFIG_PATH naming an installed prefix's lib/pkgconfig, or
a build tree's generated zel.pc)."""
import shlex
import subprocess

from setuptools import Extension, setup


def pkgconfig(*args):
    try:
        out = subprocess.run(["pkg-config", *args, "zel"], check=True,
                             capture_output=True, text=True).stdout
    except FileNotFoundError:
        raise SystemExit("zel: pkg-config is needed to find libzel")
    except subprocess.CalledProcessError as e:
        raise SystemExit("zel: pkg-config does not find zel (set PKG_CONFIG_PATH "
                         "to <prefix>/lib/pkgconfig): " + e.stderr.strip())
    return shlex.split(out)


cflags = pkgconfig("--cflags")
libs = pkgconfig("--libs")
libdir = pkgconfig("--variable=libdir")

ext = Extension(
    "zel._zel",
    sources=["src/_zel.c"],
    include_dirs=[f[2:] for f in cflags if f.startswith("-I")],
    library_dirs=[f[2:] for f in libs if f.startswith("-L")],
    libraries=[f[2:] for f in libs if f.startswith("-l")],
    # At run time the extension uses the library it was built against, and
    # that library finds the tables of its own installation.
    runtime_library_dirs=libdir,
    extra_compile_args=["-std=c99", "-Wall", "-Wextra"],
)

setup(
    name="zel",
    version="1.0.0",
    description="Python codecs for the code pages of the zel library",
    packages=["zel"],
    ext_modules=[ext],
    python_requires=">=3.9",
)
