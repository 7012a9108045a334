#!/usr/bin/env python3
"""Writes tests/sql/logic/random.test: random queries over two small tables with
the answers SQLite gives (rows sorted, more than 8 values hashed).

Usage: scripts/logic-random-queries.py SEED COUNT [SHAPES] > FILE
(the committed random.test: SEED 83, COUNT 300, no SHAPES; randomshapes.test:
SEED 14, COUNT 400, SHAPES chains,right,views,range,setall).

SHAPES, names separated by commas ("all" for every one), adds shapes to the
base set; without them the output is the committed file's, draw for draw:
  chains   LEFT and INNER joins of three tables, each joined to any before it
  right    RIGHT OUTER JOIN of two tables
  rightchains  RIGHT OUTER JOIN in chains of three tables too (some are
           refused here: error 700, "target of multiple join conditions")
  commas   FROM r1, r2, r3 with the join conditions in WHERE
  onsub    EXISTS, IN and scalar subqueries in ON, correlated with the
           joined table
  views    a filtering, a joined, a grouped and a DISTINCT view, alone, on
           either side of an outer join and under MIN, MAX, COUNT and SUM
  range    ORDER BY every column, then RANGE first TO last (LIMIT and
           OFFSET on SQLite's side)
  setall   chains of three or four branches of every set operator, the ALL
           forms too (their rows combined here: SQLite has no INTERSECT ALL
           or EXCEPT ALL), INTERSECT before UNION and EXCEPT
  self     DELETE and UPDATE whose subqueries read the table they change,
           each on a fresh copy of r1, then the copy's rows (SQLite's
           subqueries read a copy of the table taken before the statement)
  nofrom   aggregates without FROM
A file written with shapes whose faults are still open fails on those
records; keep such records out of the committed files, or under
"skipif wyvern" with the fault named."""
import random, sqlite3, hashlib, sys
from collections import Counter
r = random.Random(int(sys.argv[1]))
N = int(sys.argv[2])
ALL_SHAPES = ["chains", "right", "rightchains", "commas", "onsub", "views", "range", "setall", "self", "nofrom"]
SHAPES = set()
if len(sys.argv) > 3:
    for name in sys.argv[3].split(","):
        if name == "all": SHAPES.update(ALL_SHAPES)
        elif name in ALL_SHAPES: SHAPES.add(name)
        elif name: sys.exit("unknown shape %s" % name)
db = sqlite3.connect(":memory:")
out = []
out.append("""# Random queries over two small tables, their answers taken from SQLite
# (integers only, no division, every NULL typed): comparisons, AND, OR and
# NOT, IS NULL, BETWEEN, IN lists, CASE, joins, subqueries, grouping with
# COUNT, SUM, MIN and MAX, DISTINCT and UNION. Answers of more than 8 values
# are compared by their hash. Written by scripts/logic-random-queries.py
# (seed %s, %s queries).
""" % (sys.argv[1], sys.argv[2]))
if SHAPES:
    out[-1] = out[-1].rstrip("\n").rstrip(").") + """, shapes %s): a third
# table, four views, and the shapes the script's usage names. IN over a
# subquery is left out: it is a look-up here, never NULL for a value that
# is not NULL (and NULL for a NULL value over no rows), where SQLite
# answers in three values.
""" % ",".join(sorted(SHAPES))
def stmt(s):
    db.execute(s); out.append("statement ok\n%s\n" % s)
stmt("CREATE TABLE r1 (a INTEGER, b INTEGER, c INTEGER)")
stmt("CREATE TABLE r2 (d INTEGER, e INTEGER)")
stmt("CREATE INDEX r1b ON r1 (b)")
def val(): return "NULL" if r.random() < 0.15 else str(r.randint(-3, 12))
rows1 = ", ".join("(%s, %s, %s)" % (i, val(), val()) for i in range(1, 31))
rows2 = ", ".join("(%s, %s)" % (val(), val()) for i in range(1, 16))
stmt("INSERT INTO r1 VALUES " + rows1)
stmt("INSERT INTO r2 VALUES " + rows2)
if SHAPES:
    # A third table for chains (duplicates, NULLs), a scratch copy of r1
    # for the data statements, and the views.
    stmt("CREATE TABLE r3 (f INTEGER, g INTEGER)")
    stmt("INSERT INTO r3 VALUES " + ", ".join("(%s, %s)" % (val(), val()) for i in range(1, 13)))
    stmt("CREATE TABLE s1 (a INTEGER, b INTEGER, c INTEGER)")
    # GROUP BY names its column qualified: an unqualified name is bound to
    # a select item of that name first.
    stmt("CREATE VIEW w1 AS SELECT a, b, c + 1 AS c FROM r1 WHERE b > 3")
    stmt("CREATE VIEW w2 AS SELECT r1.a AS a, r2.e AS b, r1.c AS c FROM r1 JOIN r2 ON r2.d = r1.b")
    stmt("CREATE VIEW w3 AS SELECT r1.b AS a, COUNT(*) AS b, MAX(r1.c) AS c FROM r1 GROUP BY r1.b")
    stmt("CREATE VIEW w4 AS SELECT DISTINCT b AS a, c AS b, c AS c FROM r1")
out.append("hash-threshold 8\n")
cols1 = ["a", "b", "c"]; cols2 = ["d", "e"]
def term(cols):
    k = r.random()
    if k < 0.5: return r.choice(cols)
    if k < 0.7: return str(r.randint(-2, 10))
    if k < 0.85: return "%s + %s" % (r.choice(cols), r.randint(1, 5))
    return "%s * %d" % (r.choice(cols), r.randint(-2, 3))
def cond(cols, depth=0):
    k = r.random()
    if depth < 2 and k < 0.25: return "(%s AND %s)" % (cond(cols, depth + 1), cond(cols, depth + 1))
    if depth < 2 and k < 0.4: return "(%s OR %s)" % (cond(cols, depth + 1), cond(cols, depth + 1))
    if depth < 2 and k < 0.47: return "NOT (%s)" % cond(cols, depth + 1)
    k = r.random()
    if k < 0.5: return "%s %s %s" % (term(cols), r.choice(["=", "<>", "<", ">", "<=", ">="]), term(cols))
    if k < 0.62: return "%s IS %sNULL" % (r.choice(cols), r.choice(["", "NOT "]))
    if k < 0.75: lo = r.randint(-3, 6); return "%s %sBETWEEN %d AND %d" % (r.choice(cols), r.choice(["", "NOT "]), lo, lo + r.randint(0, 6))
    if k < 0.88: return "%s %sIN (%s)" % (r.choice(cols), r.choice(["", "NOT "]), ", ".join(str(r.randint(-3, 12)) for _ in range(r.randint(1, 4))))
    return "%s = (SELECT MAX(e) FROM r2 WHERE d = %s)" % (r.choice(cols1 if cols is cols1 else cols), r.choice(cols))
def query():
    k = r.random()
    if k < 0.35:
        sel = [term(cols1) for _ in range(r.randint(1, 3))]
        return "SELECT %s%s FROM r1 WHERE %s" % (r.choice(["", "DISTINCT "]), ", ".join(sel), cond(cols1)), len(sel)
    if k < 0.55:
        g = r.choice(cols1)
        agg = r.choice(["COUNT(*)", "COUNT(%s)" % r.choice(cols1), "SUM(%s)" % r.choice(cols1), "MIN(%s)" % r.choice(cols1), "MAX(%s)" % r.choice(cols1)])
        h = " HAVING COUNT(*) > %d" % r.randint(0, 2) if r.random() < 0.3 else ""
        return "SELECT %s, %s FROM r1 WHERE %s GROUP BY %s%s" % (g, agg, cond(cols1), g, h), 2
    if k < 0.75:
        allc = ["r1.a", "r1.b", "r1.c", "r2.d", "r2.e"]
        sel = [r.choice(allc) for _ in range(r.randint(1, 3))]
        j = r.choice(["JOIN", "LEFT JOIN"])
        on = "r1.%s = r2.%s" % (r.choice(cols1), r.choice(cols2))
        w = cond(["r1.a", "r1.b", "r1.c"]) if r.random() < 0.6 else "1 = 1"
        return "SELECT %s FROM r1 %s r2 ON %s WHERE %s" % (", ".join(sel), j, on, w), len(sel)
    if k < 0.88:
        op = r.choice(["UNION", "UNION ALL", "EXCEPT", "INTERSECT"])
        return "SELECT %s FROM r1 WHERE %s %s SELECT %s FROM r2 WHERE %s" % (r.choice(cols1), cond(cols1), op, r.choice(cols2), cond(cols2)), 1
    if k < 0.91:
        g1, g2 = r.sample(cols1, 2)
        return "SELECT %s, %s, COUNT(DISTINCT %s) FROM r1 GROUP BY %s, %s" % (g1, g2, r.choice(cols1), g1, g2), 3
    if k < 0.94:
        return "SELECT x.a, y.d FROM (SELECT a, b FROM r1 WHERE %s) x RIGHT JOIN (SELECT d, e FROM r2 WHERE %s) y ON x.b = y.d" % (cond(cols1), cond(cols2)), 2
    if k < 0.97:
        return "SELECT a FROM r1 WHERE %s NOT IN (SELECT %s FROM r2 WHERE %s)" % (r.choice(cols1), r.choice(cols2), cond(cols2)), 1
    sub = r.choice(["EXISTS (SELECT 1 FROM r2 WHERE r2.d = r1.%s)" % r.choice(cols1),
                    "NOT EXISTS (SELECT 1 FROM r2 WHERE r2.e = r1.%s)" % r.choice(cols1),
                    "%s IN (SELECT d FROM r2 WHERE e IS NOT NULL)" % r.choice(cols1),
                    "%s > (SELECT MIN(e) FROM r2)" % r.choice(cols1),
                    "b = (SELECT MAX(x.c) FROM r1 x WHERE x.a <> r1.a AND x.c < r1.c)",
                    "EXISTS (SELECT 1 FROM r2 WHERE r2.d = r1.b AND EXISTS (SELECT 1 FROM r1 z WHERE z.c = r2.e))"])
    return "SELECT a, %s FROM r1 WHERE %s" % (r.choice(["b", "c", "CASE WHEN b > c THEN b ELSE c END"]), sub), 2
TABLES = {"r1": ["a", "b", "c"], "r2": ["d", "e"], "r3": ["f", "g"]}
VIEWS = {"w1": ["a", "b", "c"], "w2": ["a", "b", "c"], "w3": ["a", "b", "c"], "w4": ["a", "b", "c"]}
def qual(t, cols): return ["%s.%s" % (t, c) for c in cols]
def from_chain(names):
    """FROM over names (table or view names), each joined to one before it."""
    text = names[0]; seen = [names[0]]; cols = qual(names[0], (TABLES.get(names[0]) or VIEWS[names[0]]))
    conds = []
    commas = "commas" in SHAPES and r.random() < 0.3
    for n in names[1:]:
        mine = qual(n, TABLES.get(n) or VIEWS[n])
        to = r.choice(seen)
        eq = "%s = %s" % (r.choice(mine), r.choice(qual(to, TABLES.get(to) or VIEWS[to])))
        if commas:
            text += ", " + n; conds.append(eq)
        else:
            right = "right" in SHAPES and len(names) == 2 or "rightchains" in SHAPES
            kinds = ["JOIN", "LEFT JOIN"] + (["RIGHT JOIN"] if right else [])
            on = eq
            if "onsub" in SHAPES and r.random() < 0.3:
                on += " AND " + r.choice([
                    "EXISTS (SELECT 1 FROM r2 z WHERE z.d = %s)" % r.choice(mine),
                    "%s IN (SELECT z.e FROM r2 z WHERE z.d <= %s)" % (r.choice(mine), r.choice(cols + mine)),
                    "(SELECT COUNT(*) FROM r3 z WHERE z.f <= %s) > %d" % (r.choice(mine), r.randint(0, 6))])
            text += " %s %s ON %s" % (r.choice(kinds), n, on)
        seen.append(n); cols = cols + mine
    return text, cols, conds
def where_of(cols, conds):
    w = list(conds)
    if r.random() < 0.6: w.append(cond(cols))
    return " WHERE " + " AND ".join(w) if w else ""
def bag(rows): return Counter(tuple(row) for row in rows)
def combine(a, op, b):
    if op == "UNION ALL": return a + b
    if op == "UNION": return Counter(set((a + b).keys()))
    if op == "INTERSECT ALL": return a & b
    if op == "INTERSECT": return Counter(set((a & b).keys()))
    if op == "EXCEPT ALL": return a - b
    return Counter(k for k in a if k not in b)
def rows_of(c): return [list(k) for k, n in c.items() for _ in range(n)]
def new_shape():
    """(our text, SQLite's rows or None for our text's, column count), or a
    data statement record: ("self", statement)."""
    k = r.choice(sorted(SHAPES))
    if k in ("chains", "right", "rightchains", "commas", "onsub"):
        names = ["r1", "r2", "r3"][:r.choice([2, 3])] if k != "chains" else ["r1", "r2", "r3"]
        r.shuffle(names)
        text, cols, conds = from_chain(names)
        sel = [r.choice(cols) for _ in range(r.randint(1, 3))]
        return "SELECT %s FROM %s%s" % (", ".join(sel), text, where_of(cols, conds)), None, len(sel)
    if k == "views":
        v = r.choice(sorted(VIEWS))
        vc = qual(v, VIEWS[v])
        m = r.random()
        if m < 0.3:
            agg = r.choice(["MIN(%s)", "MAX(%s)", "COUNT(%s)", "SUM(%s)"]) % r.choice(vc)
            return "SELECT %s, COUNT(*) FROM %s%s" % (agg, v, where_of(vc, [])), None, 2
        if m < 0.8:
            t = r.choice(["r1", "r2"])
            tc = qual(t, TABLES[t])
            side = r.choice(["%s LEFT JOIN %s", "%s RIGHT JOIN %s"])
            names = (t, v) if r.random() < 0.5 else (v, t)
            # The view's b most often: r1's indexed column under w1 and w4.
            text = (side % names) + " ON %s = %s" % (r.choice(tc), "%s.b" % v if r.random() < 0.6 else r.choice(vc))
            sel = [r.choice(vc + tc) for _ in range(r.randint(1, 3))]
            return "SELECT %s FROM %s%s" % (", ".join(sel), text, where_of(vc + tc, [])), None, len(sel)
        g = r.choice(vc)
        return "SELECT %s, %s FROM %s GROUP BY %s" % (g, r.choice(["MIN(%s)", "MAX(%s)", "SUM(%s)"]) % r.choice(vc), v, g), None, 2
    if k == "range":
        t = r.choice(["r1", "w1", "w4"] if "views" in SHAPES else ["r1"])
        cols = qual(t, TABLES.get(t) or VIEWS.get(t))
        sel = r.sample(cols, r.randint(1, len(cols)))
        keys = ", ".join(c + r.choice(["", " DESC"]) for c in sel)
        first = r.randint(1, 8); last = first + r.randint(0, 8)
        base = "SELECT %s%s FROM %s%s ORDER BY %s" % (r.choice(["", "DISTINCT "]), ", ".join(sel), t, where_of(cols, []), keys)
        theirs = db.execute(base + " LIMIT %d OFFSET %d" % (last - first + 1, first - 1)).fetchall()
        return base + " RANGE %d TO %d" % (first, last), theirs, len(sel)
    if k == "setall":
        ops = ["UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL", "EXCEPT", "EXCEPT ALL"]
        parts = []; chosen = []
        for i in range(r.randint(3, 4)):
            t = r.choice(["r1", "r2", "r3"])
            parts.append("SELECT %s FROM %s%s" % (r.choice(TABLES[t]), t, where_of(TABLES[t], [])))
            if i > 0: chosen.append(r.choice(ops))
        terms = [bag(db.execute(parts[0]).fetchall())]; between = []
        for op, part in zip(chosen, parts[1:]):
            b = bag(db.execute(part).fetchall())
            if op.startswith("INTERSECT"): terms[-1] = combine(terms[-1], op, b)
            else: between.append(op); terms.append(b)
        res = terms[0]
        for op, t in zip(between, terms[1:]): res = combine(res, op, t)
        text = parts[0] + "".join(" %s %s" % (op, p) for op, p in zip(chosen, parts[1:]))
        return text, [tuple(x) for x in rows_of(res)], 1
    if k == "self":
        c = r.choice(["NOT EXISTS (SELECT 1 FROM s1 z WHERE z.b < s1.b)",
                      "b = (SELECT MAX(z.b) FROM s1 z WHERE z.c = s1.c)",
                      "(SELECT COUNT(*) FROM s1 z WHERE z.a <= s1.a) <= %d" % r.randint(1, 20),
                      "a IN (SELECT z.a + 1 FROM s1 z WHERE z.b IS NOT NULL)",
                      "b > (SELECT MIN(z.b) FROM s1 z) + %d" % r.randint(0, 5)])
        s = r.choice(["DELETE FROM s1 WHERE %s" % c,
                      "UPDATE s1 SET b = b + 1 WHERE %s" % c,
                      "UPDATE s1 SET c = (SELECT COUNT(*) FROM s1 z WHERE z.a < s1.a) WHERE %s" % cond(["a", "b", "c"])])
        return "self", s, 0
    # nofrom
    e = r.choice(["COUNT(*)", "COUNT(*) + 1", "MAX(%d)" % r.randint(0, 9), "(SELECT COUNT(*) FROM r1 WHERE %s)" % cond(cols1)])
    return "SELECT %s" % e, None, 1
def fmt(v): return "NULL" if v is None else str(v)
def hashed(rows):
    vals = sorted([[fmt(v) for v in row] for row in rows])
    flat = [v for row in vals for v in row]
    if len(flat) > 8:
        return "%d values hashing to %s" % (len(flat), hashlib.md5("".join(v + "\n" for v in flat).encode()).hexdigest())
    return "\n".join(flat)
count = 0
while count < N:
    theirs = None
    if SHAPES and r.random() < 0.4:
        q, theirs, n = new_shape()
        if q == "self":
            stmt("DELETE FROM s1")
            stmt("INSERT INTO s1 SELECT a, b, c FROM r1")
            # SQLite's correlated subqueries see rows the statement has
            # already changed; ours see the table as it was before the
            # statement, so SQLite's subqueries read a copy made first.
            db.execute("DROP TABLE IF EXISTS s0")
            db.execute("CREATE TABLE s0 AS SELECT a, b, c FROM s1")
            try:
                db.execute(theirs.replace("FROM s1 z", "FROM s0 z"))
            except Exception:
                continue
            out.append("statement ok\n%s\n" % theirs)
            rows = db.execute("SELECT a, b, c FROM s1").fetchall()
            out.append("query III rowsort\nSELECT a, b, c FROM s1\n----\n%s\n" % hashed(rows))
            count += 1
            continue
    else:
        q, n = query()
    if SHAPES and "IN (SELECT" in q:
        continue
    try:
        rows = db.execute(q).fetchall() if theirs is None else theirs
    except Exception as e:
        continue
    vals = sorted([[fmt(v) for v in row] for row in rows])
    flat = [v for row in vals for v in row]
    if len(flat) > 8:
        exp = "%d values hashing to %s" % (len(flat), hashlib.md5("".join(v + "\n" for v in flat).encode()).hexdigest())
    else:
        exp = "\n".join(flat)
    out.append("query %s rowsort\n%s\n----\n%s\n" % ("I" * n, q, exp))
    count += 1
print("\n".join(out), end="")
