import java.io.*;
import java.util.*;
import jfml.FuzzyInferenceSystem;
import jfml.JFML;
import jfml.knowledgebase.variable.KnowledgeBaseVariable;

// Evaluates many rows of one FML file per start of the JVM.  stdin: a line
// "FILE", a line of input names, a line of output names, then rows of
// numbers; stdout: a line of the outputs per row ("nan" where JFML's
// value is not a number).
public class Rows {
    public static void main(String[] args) throws Exception {
        BufferedReader in = new BufferedReader(new InputStreamReader(System.in));
        PrintStream out = new PrintStream(new BufferedOutputStream(System.out), false);
        PrintStream quiet = new PrintStream(OutputStream.nullOutputStream());
        PrintStream real = System.out;
        String file;
        while ((file = in.readLine()) != null) {
            String[] inputs = in.readLine().trim().split("\t");
            String[] outputs = in.readLine().trim().split("\t");
            int n = Integer.parseInt(in.readLine().trim());
            System.setOut(quiet);
            FuzzyInferenceSystem fs = JFML.load(new File(file));
            System.setOut(real);
            for (int r = 0; r < n; r++) {
                String[] v = in.readLine().trim().split("\t");
                for (int i = 0; i < inputs.length; i++) fs.getVariable(inputs[i]).setValue(Float.parseFloat(v[i]));
                System.setOut(quiet);
                fs.evaluate();
                System.setOut(real);
                StringBuilder b = new StringBuilder();
                for (int i = 0; i < outputs.length; i++) {
                    if (i > 0) b.append('\t');
                    b.append(Float.toString(fs.getVariable(outputs[i]).getValue()));
                }
                out.println(b);
            }
            out.println("end");
            out.flush();
        }
    }
}
