/* A small grammar with an error production, for the parser runtime's
   tests: lines of numbers ended by ';', a bad line skipped up to its ';'. */

%token NUM 257

%destructor { 5 } item

%%

input:
    %empty                  { 0 }
  | input line              { 1 }
    ;
line:
    item ';'                { 2 }
  | error ';'               { 3 }
    ;
item:
    NUM                     { 4 }
  | item NUM                { 6 }
    ;

%%
