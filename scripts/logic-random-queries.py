#!/usr/bin/env python3
"""Writes tests/sql/logic/random.test: random queries over two small tables with
the answers SQLite gives (rows sorted, more than 8 values hashed).

Usage: scripts/logic-random-queries.py SEED COUNT > tests/sql/logic/random.test
(the committed file: SEED 83, COUNT 300)."""
import random, sqlite3, hashlib, sys
r = random.Random(int(sys.argv[1]))
N = int(sys.argv[2])
db = sqlite3.connect(":memory:")
out = []
out.append("""# Random queries over two small tables, their answers taken from SQLite
# (integers only, no division, every NULL typed): comparisons, AND, OR and
# NOT, IS NULL, BETWEEN, IN lists, CASE, joins, subqueries, grouping with
# COUNT, SUM, MIN and MAX, DISTINCT and UNION. Answers of more than 8 values
# are compared by their hash. Written by scripts/logic-random-queries.py
# (seed %s, %s queries).
""" % (sys.argv[1], sys.argv[2]))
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
def fmt(v): return "NULL" if v is None else str(v)
count = 0
while count < N:
    q, n = query()
    try:
        rows = db.execute(q).fetchall()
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
