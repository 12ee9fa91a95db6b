/* The debugger's expression language. Each rule's action is the number of
   the semantic action that expr_parser runs when the rule is reduced; the
   tables are generated from this file at build time. */

%token OROR 257
%token ANDAND 258
%token EQ 259
%token NE 260
%token LE 261
%token GE 262
%token SHL 263
%token SHR 264
%token IDENT 265
%token NUMBER 266

/* Loosest first; every binary level associates to the left. */
%left OROR
%left ANDAND
%left '|'
%left '^'
%left '&'
%left EQ NE
%left '<' '>' LE GE
%left SHL SHR
%left '+' '-'
%precedence UMINUS
%left '*' '/' '%'
%precedence '~' '!'

%expect 0

/* Values that own memory: a name and an argument list. */
%destructor { 32 } args
%destructor { 33 } IDENT

%%

top:
    list                    { 0 }
    ;
list:
    expr
  | list ',' expr           { 1 }
    ;
expr:
    primary                 { 2 }
  | call                    { 3 }
  | expr '+' expr           { 4 }
  | expr '-' expr           { 5 }
  | expr '*' expr           { 6 }
  | expr '/' expr           { 7 }
  | expr '%' expr           { 8 }
  | expr EQ expr            { 9 }
  | expr NE expr            { 10 }
  | expr '>' expr           { 11 }
  | expr '<' expr           { 12 }
  | expr GE expr            { 13 }
  | expr LE expr            { 14 }
  | expr '&' expr           { 15 }
  | expr '|' expr           { 16 }
  | expr '^' expr           { 17 }
  | '(' expr ')'            { 18 }
  | '-' expr %prec UMINUS   { 19 }
  | '~' expr                { 20 }
  | '!' expr                { 21 }
  | expr ANDAND expr        { 22 }
  | expr OROR expr          { 23 }
  | expr SHL expr           { 24 }
  | expr SHR expr           { 25 }
    ;
primary:
    NUMBER                  { 26 }
  | IDENT                   { 27 }
    ;
call:
    IDENT '(' args ')'      { 28 }
  | IDENT '(' ')'           { 29 }
    ;
args:
    expr                    { 30 }
  | args ',' expr           { 31 }
    ;

%%
