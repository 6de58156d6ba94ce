#!/usr/bin/env bash
# One lookup through `varrowby-db sql` against the same lookup through the sqlite3 command-line
# tool on the same data, in the same run: whole processes, from start to exit, as a user runs
# them. The server is a demo server at the interactive password cost, as a real one is; sqlite3
# reads a copy of its EVIDENCE file with the server's collation swapped for NOCASE, which it
# knows. Also reports the peak memory of `varrowby-db sql` printing the whole item master.
#
# usage: bench/tools/tool-lookup.sh [BIN-FOLDER] [ROUNDS] [ITEMS]
#   BIN-FOLDER  where varrowby-db is (default build/bin)
#   ROUNDS      lookups per tool, alternating (default 40)
#   ITEMS       items in the demo server (default 100000)
set -euo pipefail

bin=${1:-build/bin}
rounds=${2:-40}
items=${3:-100000}
db="$bin/varrowby-db"
for tool in "$db" sqlite3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "tool-lookup: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Making a demo server with $items items..." >&2
"$db" demo "$work/agency" --items "$items" >/dev/null
connection="Provider=Varrowby.Embedded;Data Source=$work/agency;Initial Catalog=EVIDENCE"

plain="$work/plain.db"
cp "$work/agency/EVIDENCE.db" "$plain"
sqlite3 "$plain" "PRAGMA journal_mode = DELETE; PRAGMA writable_schema = ON;
    UPDATE sqlite_schema SET sql = replace(sql, 'COLLATE TSQL_CI', 'COLLATE NOCASE')
    WHERE sql LIKE '%TSQL_CI%';" >/dev/null
sqlite3 "$plain" "REINDEX;"

evpno=$(sqlite3 "$plain" "SELECT EVPNO FROM EVP_PRP LIMIT 1 OFFSET $((items / 2))")
sql="SELECT EVPNO, DESCRIPT, LOCNO FROM EVP_PRP WHERE EVPNO = '$evpno'"
# Both must answer the same row.
ours=$("$db" sql "$connection" "$sql" | sed -n 3p | tr -s ' ')
theirs=$(sqlite3 -separator ' ' "$plain" "$sql")
if [ "$ours" != "$theirs" ]; then
    echo "tool-lookup: the tools disagree: '$ours' and '$theirs'" >&2
    exit 1
fi

micros() { local t=${EPOCHREALTIME/./}; echo $((10#$t)); }
ours_times=()
theirs_times=()
for ((i = 0; i < rounds; i++)); do
    t0=$(micros)
    "$db" sql "$connection" "$sql" >/dev/null
    t1=$(micros)
    sqlite3 "$plain" "$sql" >/dev/null
    t2=$(micros)
    ours_times+=($((t1 - t0)))
    theirs_times+=($((t2 - t1)))
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ours_median=$(median "${ours_times[@]}")
theirs_median=$(median "${theirs_times[@]}")
awk -v o="$ours_median" -v t="$theirs_median" -v n="$rounds" 'BEGIN {
    printf "one lookup, median of %d: varrowby-db sql %.1f ms, sqlite3 %.1f ms, ratio %.2fx\n",
           n, o / 1000, t / 1000, o / t }'

ours_kib=$(/usr/bin/time -f %M "$db" sql "$connection" "SELECT * FROM EVP_PRP" 2>&1 >/dev/null)
theirs_kib=$(/usr/bin/time -f %M sqlite3 "$plain" "SELECT * FROM EVP_PRP" 2>&1 >/dev/null)
echo "whole item master ($items rows): varrowby-db sql peaks at $ours_kib KiB, sqlite3 at $theirs_kib KiB"
