"""Every Python example of the README and of docs/ runs as written, against the package under
test (the build tree's copy or the installed one)."""

import contextlib
import io
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGES = [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]


def examples():
    found = []
    for page in PAGES:
        if page.is_file():
            for number, block in enumerate(re.findall(r"```python\n(.*?)```", page.read_text(),
                                                      re.S)):
                found.append(pytest.param(block, id=f"{page.name}-{number}"))
    return found


EXAMPLES = examples()


def test_the_readme_and_the_python_page_have_examples():
    if not (ROOT / "README.md").is_file():
        pytest.skip(f"the docs are not beside the tests ({ROOT})")
    names = {param.id.rsplit("-", 1)[0] for param in EXAMPLES}
    assert {"README.md", "python.md"} <= names


@pytest.mark.parametrize("code", EXAMPLES)
def test_example_runs(code):
    with contextlib.redirect_stdout(io.StringIO()):
        exec(compile(code, "<example>", "exec"), {"__name__": "__example__"})


def test_install_lines_name_debians_interpreter():
    """A python3 earlier on PATH may lack wheel, numpy or scipy (pip then fails with "invalid
    command 'bdist_wheel'"): every pip, venv or build line of the docs runs /usr/bin/python3 or
    the python of a virtual environment made from it."""
    if not (ROOT / "README.md").is_file():
        pytest.skip(f"the docs are not beside the tests ({ROOT})")
    lines = [(page.name, python, tool) for page in PAGES
             for python, tool in re.findall(r"([^\s`(]*python3?) -m (pip|venv|build)\b",
                                            page.read_text())]
    assert ("README.md", "~/venv/bin/python", "pip") in lines
    wrong = [line for line in lines
             if line[1] != "/usr/bin/python3" and not line[1].endswith("venv/bin/python")]
    assert not wrong
