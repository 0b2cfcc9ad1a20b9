"""spkernels.dot and spkernels.norm against exact arithmetic: the result must be the exact sum
rounded to nearest (ties to even), which Python's integers and Fraction give."""

import math
from fractions import Fraction

import numpy as np
import pytest

import spkernels

# Every finite double is an integer times 2^-1074; a product, an integer times 2^-2148.
SCALE = 2148


def exact_sum(x, y):
    """sum x[i] * y[i] as an integer times 2^-SCALE, or the IEEE special value it gives."""
    total, inf_signs = 0, set()
    for a, b in zip(x.tolist(), y.tolist()):
        if math.isnan(a) or math.isnan(b):
            return math.nan
        if math.isinf(a) or math.isinf(b):
            if a == 0 or b == 0:
                return math.nan
            inf_signs.add(math.copysign(1, a) * math.copysign(1, b))
            continue
        (p, q), (r, s) = a.as_integer_ratio(), b.as_integer_ratio()
        total += (p * r << SCALE) // (q * s)  # q and s are powers of two, q s <= 2^2148
    if inf_signs:
        return math.inf * inf_signs.pop() if len(inf_signs) == 1 else math.nan
    return total


def rounded(total):
    """The integer times 2^-SCALE rounded to the nearest double, ties to even (float() of a
    Fraction divides integers, which Python rounds correctly, subnormals included)."""
    if isinstance(total, float):
        return total
    try:
        return float(Fraction(total, 1 << SCALE))  # 0 gives +0.0
    except OverflowError:
        return math.inf if total > 0 else -math.inf


def same(a, b):
    return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))


def draw(rng, n, low, high, cancel):
    """n products with exponents of x and y in [low, high] (subnormals below -1022), some of
    them repeated with the opposite sign so that they cancel."""
    def values(count):
        m = rng.uniform(1, 2, count) * rng.choice([-1.0, 1.0], count)
        return np.ldexp(m, rng.integers(low, high + 1, count))
    x, y = values(n), values(n)
    k = int(n * cancel)
    if k:
        where = rng.choice(n, k, replace=False)
        x = np.concatenate([x, -x[where]])
        y = np.concatenate([y, y[where]])
        order = rng.permutation(x.size)
        x, y = x[order], y[order]
    return x, y


RANGES = [(-3, 3), (-60, 60), (-600, 600), (-1074, 1023), (-1074, -1000), (900, 1023)]


@pytest.mark.parametrize("low, high", RANGES)
def test_random_draws_round_the_exact_sum(rng, low, high):
    for trial in range(25):
        n = int(rng.integers(0, 3000)) if trial else 0
        x, y = draw(rng, n, low, high, cancel=rng.uniform(0, 0.9))
        want = rounded(exact_sum(x, y))
        for threads in (1, 3):
            got = spkernels.dot(x, y, threads=threads)
            assert same(got, want), (low, high, trial, threads, got.hex(), want.hex())


def test_massive_cancellation_leaves_the_smallest_terms(rng):
    # Huge terms cancel exactly; what is left is the subnormal tail, exactly rounded.
    big = np.ldexp(rng.uniform(1, 2, 500), rng.integers(900, 1000, 500))
    tiny = np.ldexp(rng.uniform(1, 2, 50), rng.integers(-1074, -1000, 50))
    x = np.concatenate([big, tiny, -big])
    y = np.concatenate([np.full(500, 3.0), rng.uniform(-1, 1, 50), np.full(500, 3.0)])
    order = rng.permutation(x.size)
    x, y = x[order], y[order]
    want = rounded(exact_sum(x, y))
    assert want != 0 and abs(want) < 2.0**-990
    assert same(spkernels.dot(x, y), want)
    assert np.dot(x, y) != want  # the ordinary sum loses it


def two_product(a, b):
    """a * b = p + e exactly (Dekker, no overflow or underflow for the operands used)."""
    def split(v):
        c = 134217729.0 * v
        high = c - (c - v)
        return high, v - high
    p = a * b
    (ah, al), (bh, bl) = split(a), split(b)
    return p, ((ah * bh - p) + ah * bl + al * bh) + al * bl


def test_a_million_elements_at_every_thread_count(rng):
    # math.fsum rounds the exact sum of the 2n exact parts of the products correctly.
    n = 10**6
    x, y = draw(rng, n // 2, -200, 200, cancel=1.0)
    x[::7] *= 1 + 2.0**-52
    p, e = two_product(x, y)
    want = math.fsum(np.concatenate([p, e]))
    got = [spkernels.dot(x, y, threads=t) for t in (1, 2, 3, 4)]
    assert all(same(g, want) for g in got), ([g.hex() for g in got], want.hex())


SPECIAL = [
    ("a NaN", [1.0, math.nan], [1.0, 1.0], math.nan),
    ("inf * 0", [math.inf, 1.0], [0.0, 1.0], math.nan),
    ("+inf and -inf", [math.inf, math.inf], [1.0, -1.0], math.nan),
    ("inf beside finite terms", [-1e308, math.inf, -1e308], [10.0, 2.0, 10.0], math.inf),
    ("an exact sum beyond the range", [1e308, 1e308], [1.0, 1.0], math.inf),
    ("huge products that cancel", [1e300, -1e300, 0.5], [1e300, 1e300, 1.0], 0.5),
    ("an exact zero is +0", [-1.0, 1.0, -0.0], [1.0, 1.0, 5.0], 0.0),
    ("empty", [], [], 0.0),
]


@pytest.mark.parametrize("what, x, y, want", SPECIAL, ids=[c[0] for c in SPECIAL])
def test_special_values(what, x, y, want):
    x, y = np.array(x, dtype=np.float64), np.array(y, dtype=np.float64)
    assert same(spkernels.dot(x, y), want)
    assert same(rounded(exact_sum(x, y)), want)  # the reference agrees


def test_norm(rng):
    for trial in range(50):
        x = np.ldexp(rng.uniform(-2, 2, int(rng.integers(1, 500))), rng.integers(-100, 100))
        d = spkernels.dot(x, x)
        n = spkernels.norm(x, threads=2)
        assert same(n, math.sqrt(d)), trial
        for k in (-700, 600):  # no underflow or overflow of the squares
            assert same(spkernels.norm(np.ldexp(x, k)), math.ldexp(n, k)), (trial, k)
    assert same(spkernels.norm(np.array([3.0, -4.0])), 5.0)
    assert same(spkernels.norm(np.array([3e300, 4e300])), 5e300)
    assert same(spkernels.norm(np.array([], dtype=np.float64)), 0.0)
    assert same(spkernels.norm(np.array([math.inf, 1.0])), math.inf)
    assert same(spkernels.norm(np.array([math.inf, math.nan])), math.nan)


def test_strided_views_are_read_as_they_are(rng):
    a = rng.standard_normal((100, 3))
    assert same(spkernels.dot(a[:, 1], a[:, 2]), spkernels.dot(a[:, 1].copy(), a[:, 2].copy()))
    assert same(spkernels.norm(a[::-1, 0]), spkernels.norm(a[:, 0].copy()))


ONE = np.ones(3)
REFUSED = [
    (lambda: spkernels.dot(ONE.astype(np.float32), ONE), TypeError, "x has dtype float32"),
    (lambda: spkernels.dot(ONE, ONE.astype(np.int64)), TypeError, "y has dtype int64"),
    (lambda: spkernels.dot([1.0, 2.0], ONE), TypeError, "x must be a numpy array"),
    (lambda: spkernels.dot(ONE, np.ones((3, 1))), ValueError, "y has shape (3, 1)"),
    (lambda: spkernels.dot(ONE, np.ones(4)), ValueError, "x has 3 elements and y 4"),
    (lambda: spkernels.dot(ONE, ONE, threads=0), ValueError, "threads = 0"),
    (lambda: spkernels.dot(ONE, ONE, threads=2.0), TypeError, "threads must be an int"),
    (lambda: spkernels.norm(np.ones((2, 2))), ValueError, "spkernels.norm: x has shape (2, 2)"),
    (lambda: spkernels.norm(ONE, threads=-1), ValueError, "threads = -1"),
]


@pytest.mark.parametrize("call, error, says", REFUSED, ids=[r[2] for r in REFUSED])
def test_refused_arguments_name_the_argument(call, error, says):
    with pytest.raises(error, match=None) as raised:
        call()
    assert says in str(raised.value)
