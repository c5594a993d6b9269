#!/usr/bin/perl
# Doxygen's input filter for the public headers, whose plain line comments are the reference's
# text:
# - the file's opening comment (above its first #include) describes the file;
# - a comment on lines of its own describes the declarations that follow it up to the next
#   blank line, comment or end of scope (one comment over several overloads or getters, as the
#   headers write it); a blank line after it makes it a comment on its own;
# - a comment after a declaration on the same line describes that declaration.
use strict;
use warnings;

open(my $in, '<', $ARGV[0]) or die "comments_filter.pl: $ARGV[0]: $!\n";
my @lines = <$in>;
chomp @lines;

sub indent { my ($l) = @_; $l =~ /^(\s*)/; return length $1; }
sub comment { my ($l) = @_; return $l =~ m{^\s*//(?:\s|\z)} && $l !~ m{^\s*// clang-format}; }
sub label { my ($l) = @_; return $l =~ /^\s*(?:public|private|protected)\s*:/; }
sub trailing {
    my ($l) = @_;
    # Only where no string comes before the comment: quotes in the comment itself are fine.
    $l =~ s#^([^"]*?[;,{])(\s*)// #$1$2///< # unless $l =~ m{^\s*//};
    return $l;
}

my @out;
my $opening = 1;
my $file = 0;
my $i = 0;
while ($i < @lines) {
    my $line = $lines[$i];
    $opening = 0 if $line =~ /^#include/;
    if ($opening && $line =~ m{^//(?:\s|\z)}) {
        push @out, "/// \\file" unless $file++;
        (my $l = $line) =~ s{^//}{///};
        push @out, $l;
        $i++;
        next;
    }
    if (!comment($line)) {
        push @out, trailing($line);
        $i++;
        next;
    }
    my $start = $i;
    $i++ while $i < @lines && comment($lines[$i]);
    my @block = @lines[$start .. $i - 1];
    if ($i >= @lines || $lines[$i] =~ /^\s*$/ || label($lines[$i]) || $lines[$i] =~ /^\s*[}#]/) {
        push @out, @block;    # a comment on its own, of no declaration
        next;
    }
    my $depth = indent($lines[$i]);
    my $end = $i;
    $end++ while $end < @lines && $lines[$end] !~ /^\s*$/ && !comment($lines[$end]) && !label($lines[$end])
        && indent($lines[$end]) >= $depth;
    my $group = $end - $i > 1 && $lines[$i] !~ /^\s*(?:template\s*<.*>\s*)?(?:class|struct|enum|union|namespace)\b/;
    my $pad = ' ' x $depth;
    push @out, "$pad///\@{" if $group;
    for my $b (@block) { (my $l = $b) =~ s{//}{///}; push @out, $l; }
    push @out, trailing($lines[$_]) for $i .. $end - 1;
    push @out, "$pad///\@}" if $group;
    $i = $end;
}
print "$_\n" for @out;
