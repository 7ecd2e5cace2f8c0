#!/usr/bin/env bash
# Writes a man page for PROGRAM from its --help text: make-man.sh PROGRAM NAME SUMMARY OUT
set -euo pipefail
program=$1 name=$2 summary=$3 out=$4
help=$("$program" --help 2>&1 || true)
{
    echo ".TH $(echo "$name" | tr a-z A-Z) 1 \"$(date -u +%Y-%m)\" \"qvreg\" \"User Commands\""
    echo ".SH NAME"
    echo "$name \\- $summary"
    echo ".SH DESCRIPTION"
    echo ".nf"
    # Lines starting with a dot or a quote would be read as requests.
    printf '%s\n' "$help" | sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    echo ".fi"
    echo ".SH SEE ALSO"
    echo "qvReg, the partner console; the user guide in /usr/share/doc/qvreg."
} > "$out"
