// A compiled user formula over named scalar and vector variables (exprtk behind a pimpl).
#ifndef esg_math_expression_mathexpression_hpp
#define esg_math_expression_mathexpression_hpp

#include <ql/types.hpp>
#include <memory>
#include <string>
#include <vector>

namespace QuantLib {

    /*! A formula over named variables, compiled once and evaluated many times.

        Use:
        \code
        auto e = std::make_unique<MathExpression>();
        Size x1 = e->addVariable("x1");          // register every name first,
        Size v  = e->addVector("v", 12);         // vectors with a fixed size,
        e->addConstants();                       // pi, epsilon (1e-10), inf
        e->compile("max(x1, v[0]) * pi");        // then compile once;
        e->setValue(x1, 0.5);                    // set values by index
        Real* p = e->variable(x1); *p = 0.7;     // ... or through a stable pointer
        Real* data = e->vector(v);               // vector storage, vectorSize(v) long
        Real y = e->value();                     // evaluate
        \endcode

        The object owns the storage of its variables and the compiled
        expression refers to it, so it is neither copyable nor movable: hold
        it through a unique_ptr or shared_ptr. Pointers handed out by
        variable() and vector() stay valid for the object's lifetime.

        Variables are registered before compile(); registering after it, or
        compiling twice, is refused. Names follow the usual identifier rule
        (a letter, then letters, digits or '_') and, as in the formula,
        are case-insensitive ("X1" is "x1"); a name registered twice or
        reserved by the formula language ("if", "max", ...) is refused.

        Formulas are user input, so the language is limited where a formula
        could hang the process or change state: compiling takes time linear
        in the formula's length (long formulas with many implied
        multiplications are refused, below); while, for and repeat loops,
        the assignment operators (:=, +=, -=, *=, /=, %=) and the swap
        operators are refused at compile time. Conditionals (if/else, switch,
        the ternary ?:) and the built-in functions are available.

        A character outside ASCII (outside a comment) is refused too, and so
        is a number a double does not hold as written: beyond the largest
        double, or not zero and below the smallest normal one (1e-320,
        1e-999), or written with an exponent beyond 308 that the language
        does not read (0e-999); a literal is read as the double nearest to
        it, as std::strtod reads it. An element index follows one rule
        whether it is constant or computed: a finite number in [0, size),
        read as its integer part (v[1.7] is v[1], v[-0.5] is no element); a
        constant index is checked when the formula compiles. A bracket
        right after a read or a call multiplies, as after a variable: v[1](x)
        is v[1] * x, abs(x)(2) is abs(x) * 2, sum(v)[2] is sum(v) * 2. An
        index on a number (x[0], pi[0], true[0]) is refused, and so is a
        whole array where one number is wanted: an array is read by element
        or reduced by sum, avg, min, max or mul of it alone (sum(v),
        sum(v * x)); anywhere else (the formula's value, an operand of %, &
        or |, which are not element-wise, another function's argument, a
        condition, an index, a returned value) it is refused when the
        formula compiles. So is an element-wise operation (arithmetic, a
        comparison or a logical word: and, or, not, xor, ...) or a choice
        (c ? v : w) between two arrays of different sizes.

        Error texts (part of the interface); a message quotes a formula as
        quoted() gives it, at most its first 200 characters:
        - a formula that does not compile: "math expr parsing error : ",
          the formula, a newline, then the parser's diagnostic (for an
          unknown name it contains "Undefined symbol" and the name; at most
          1000 characters) or the reason a construct is refused:
          "character '<c>' is not allowed in a formula", "number out of
          range in a formula ('<literal>')", "loops are not allowed in a
          formula ('<keyword>')", "array '<name>' of size <n> has no element
          at index <index>" (a constant index), "too many implied
          multiplications for the length of the formula (<k> in <n> tokens,
          as in 'x(y)' or '(x)(y)'): write them with '*'" (the parser's cost
          of an implied multiplication grows with the formula's length: a
          formula is refused when their product would take more than about
          a second; "x1*(2)" is never refused), "'<name>' is not an array"
          (an index on a number, the name as written), "array '<name>' is
          used where a number is wanted: read an element (<name>[i]) or
          reduce it (sum(<name>))" (the name as first written), "array
          '<name>' is an operand of '<operator>', which is not element-wise:
          read an element (<name>[i]) or reduce it (sum(<name>))" (for %, &
          and |), "arrays '<name>' (size <n>) and '<name>' (size <m>) differ
          in size in an element-wise operation" (or "... in a choice between
          them"), ...;
        - an element read at a computed index that is not finite or not in
          [0, size): "math expr evaluation error : ", the formula, a newline,
          "array '<name>' of size <n> has no element at index <index>" (the
          name lower-case, the index with all its digits, "nan" for NaN).
          Nothing outside the array is ever read. Other non-finite values
          (log(-1), 0/0) are results, not errors.

        Evaluation is not thread-safe: variables are shared by all callers.
    */
    class MathExpression {
      public:
        //! text that starts every compile error message
        static const char* const parsingErrorPrefix;
        //! text that starts every evaluation error message
        static const char* const evaluationErrorPrefix;

        MathExpression();
        ~MathExpression();
        MathExpression(const MathExpression&) = delete;
        MathExpression& operator=(const MathExpression&) = delete;
        MathExpression(MathExpression&&) = delete;
        MathExpression& operator=(MathExpression&&) = delete;

        //! \name registration (before compile)
        //@{
        //! registers a scalar variable (initial value 0) and returns its index
        Size addVariable(const std::string& name);
        //! registers a constant; a formula can read it but never change it
        void addConstant(const std::string& name, Real value);
        //! registers a vector variable of the given size (values 0) and returns its index
        Size addVector(const std::string& name, Size size);
        //! registers pi, epsilon (1e-10) and inf
        void addConstants();
        //@}

        //! compiles the formula; throws with parsingErrorPrefix on failure
        void compile(const std::string& formula);
        /*! compiles like compile() but returns the failure's text (without
            the prefix) instead of throwing; an empty text means success */
        std::string tryCompile(const std::string& formula);
        //! whether a name can still be registered: valid, not reserved, not yet used
        bool isAvailable(const std::string& name) const;
        bool isCompiled() const;
        const std::string& formula() const;
        /*! names of the registered variables and vectors the compiled formula
            uses, lower-case, in the parser's order */
        const std::vector<std::string>& usedVariables() const;

        //! \name values
        //@{
        Size variableCount() const;
        Size vectorCount() const;
        //! index of a registered scalar variable, or Null<Size>() (case-insensitive)
        Size variableIndex(const std::string& name) const;
        void setValue(Size i, Real value);
        Real valueOf(Size i) const;
        //! stable pointer to the i-th scalar variable
        Real* variable(Size i);
        //! stable pointer to the first element of the i-th vector
        Real* vector(Size i);
        Size vectorSize(Size i) const;
        //@}

        /*! evaluates the compiled formula with the current values; a formula
            that ends in a return statement gives the first value returned
            (NaN when that is not a number). Fails (evaluationErrorPrefix)
            when an array is read at an index that is not one of its elements. */
        Real value() const;

        //! true when the name is a valid variable name (not checked for reserved words)
        static bool isValidName(const std::string& name);

        /*! the formula as messages quote it: whole when it has at most 200
            characters, else its first 200 then "..."; never cut inside a
            UTF-8 character, a byte that belongs to none shown as '?' */
        static std::string quoted(const std::string& formula);

        /*! the names a formula uses that the language does not define
            (not a keyword, a built-in function or a special function), each
            once as first written, in the parser's (case-insensitive) order,
            wherever they stand (after an array's size v[] as well). Read
            from the tokens, in time linear in the formula's length: a formula
            that does not parse gives all its names, one with a character
            the language does not read those before it. */
        static std::vector<std::string> undefinedNames(const std::string& formula);
        /*! why the formula is refused (a loop, an assignment, a swap or a
            definition), or an empty text */
        static std::string refusal(const std::string& formula);
        /*! whether a name is a word of the formula language: a keyword or a
            built-in function (true, null, and, if, sum, exp, ...), in any
            case. A formula reads the word, never a variable of that name. */
        static bool isLanguageWord(const std::string& name);
        /*! the words of the formula language a formula writes where it
            reads a value, so that a name could stand there: each once,
            lower-case, in the parser's order. true, false and null wherever
            they stand; another word where an operand is wanted (first,
            after an operator, an opening bracket or a separator: "and * 2",
            "sum + 1"), unless it is called (max(x, 1), not(x)). The syntax
            of the language is not listed: the keywords of statements (if,
            else, switch, case, default, return, ...) and an operator between
            operands ("x and y"). Read from the tokens, as undefinedNames. */
        static std::vector<std::string> languageWordsAsNames(const std::string& formula);

      private:
        struct Impl;
        std::unique_ptr<Impl> impl_;
    };

}

#endif
