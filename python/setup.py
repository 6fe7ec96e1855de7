"""Builds the mojird Python package.

The extension is built by CMake from this source tree, in a build folder of its
own (MOJIRD_PYTHON_BUILD_DIR, default build-python/ at the top of the tree) with
position-independent code, and links the library statically. Nothing is
downloaded: install with ``pip install --no-build-isolation ./python`` in a
virtual environment made with ``--system-site-packages``.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        import pybind11

        build_dir = Path(os.environ.get("MOJIRD_PYTHON_BUILD_DIR", ROOT / "build-python"))
        data_dir = os.environ.get("MOJIRD_DEFAULT_DATA_DIR", str(ROOT / "build" / "dict" / "default"))
        jobs = os.environ.get("MOJIRD_PYTHON_JOBS", str(min(os.cpu_count() or 1, 6)))
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build_dir),
            "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
            "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
            "-DMOJIRD_BUILD_PYTHON=ON",
            "-DMOJIRD_BUILD_TESTS=OFF",
            "-DMOJIRD_BUILD_BENCH=OFF",
            f"-DMOJIRD_DEFAULT_DATA_DIR={data_dir}",
            f"-DPYTHON_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
        ]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build_dir), "--target", "_mojird", "mojird_cli", "-j", jobs],
                       check=True)
        built = sorted((build_dir / "python").glob("_mojird*.so"))
        if not built:
            raise RuntimeError(f"CMake built no _mojird module in {build_dir / 'python'}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[-1], target)
        # python3 -m mojird runs the command line built beside the extension.
        program = target.parent / "bin" / "mojird"
        program.parent.mkdir(exist_ok=True)
        shutil.copy2(build_dir / "tools" / "cli" / "mojird", program)


setup(
    name="mojird",
    version="0.1.0",
    description="Recognition of printed Japanese: characters, pages, Dask batches, OCRmyPDF plugin",
    packages=["mojird"],
    package_data={"mojird": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("mojird._mojird", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    install_requires=["numpy"],
    extras_require={"dask": ["dask", "distributed"], "ocrmypdf": ["ocrmypdf>=14"]},
)
